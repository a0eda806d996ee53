#include "api/StageFactory.h"

#if __has_include("decode/PcmStage.h")
#include "decode/PcmStage.h"
#define SONOMILL_HAVE_PCM 1
#endif
#if __has_include("decode/Mp3DecodeStage.h")
#include "decode/Mp3DecodeStage.h"
#define SONOMILL_HAVE_MP3_DECODE 1
#endif
#if __has_include("decode/OggDecodeStage.h")
#include "decode/OggDecodeStage.h"
#define SONOMILL_HAVE_OGG_DECODE 1
#endif
#if __has_include("decode/WmaDecodeStage.h")
#include "decode/WmaDecodeStage.h"
#define SONOMILL_HAVE_WMA_DECODE 1
#endif
#if __has_include("encode/Mp3EncodeStage.h")
#include "encode/Mp3EncodeStage.h"
#define SONOMILL_HAVE_MP3_ENCODE 1
#endif
#if __has_include("encode/OggEncodeStage.h")
#include "encode/OggEncodeStage.h"
#define SONOMILL_HAVE_OGG_ENCODE 1
#endif
#if __has_include("encode/WmaEncodeStage.h")
#include "encode/WmaEncodeStage.h"
#define SONOMILL_HAVE_WMA_ENCODE 1
#endif

namespace sonomill {

std::unique_ptr<Stage> StageFactory::PcmConverter()
{
#ifdef SONOMILL_HAVE_PCM
    return std::make_unique<PcmStage>();
#else
    return nullptr;
#endif
}

std::unique_ptr<Stage> StageFactory::SourceStage(SourceType type)
{
    switch (type) {
    case kSourceWav: return PcmConverter();
#ifdef SONOMILL_HAVE_MP3_DECODE
    case kSourceMp3: return std::make_unique<Mp3DecodeStage>();
#endif
#ifdef SONOMILL_HAVE_OGG_DECODE
    case kSourceOgg: return std::make_unique<OggDecodeStage>();
#endif
#ifdef SONOMILL_HAVE_WMA_DECODE
    case kSourceWma: return std::make_unique<WmaDecodeStage>();
#endif
    default: return nullptr;
    }
}

std::unique_ptr<Stage> StageFactory::LastStage(OutputKind kind)
{
    switch (kind) {
    case kOutputWav: return PcmConverter();
#ifdef SONOMILL_HAVE_MP3_ENCODE
    case kOutputMp3: return std::make_unique<Mp3EncodeStage>();
#endif
#ifdef SONOMILL_HAVE_OGG_ENCODE
    case kOutputOgg: return std::make_unique<OggEncodeStage>();
#endif
#ifdef SONOMILL_HAVE_WMA_ENCODE
    case kOutputWma: return std::make_unique<WmaEncodeStage>();
#endif
    default: return nullptr;
    }
}

} // namespace sonomill
