/*
 * Makes a new stage for a source type or an output kind and hands its ownership to the caller.
 */
#include "api/StageFactory.h"

#include "api/SourceKinds.h"
#include "decode/PcmStage.h"
#include "encode/Mp3EncodeStage.h"
#include "encode/OggEncodeStage.h"
#include "encode/WmaEncodeStage.h"

namespace sonomill {

std::unique_ptr<Stage> StageFactory::PcmConverter()
{
    return std::make_unique<PcmStage>();
}

std::unique_ptr<Stage> StageFactory::SourceStage(SourceType type)
{
    // A type without a row in the table gives null, as an unlisted output kind does in LastStage.
    const SourceKind* kind = SourceKinds::ForType(type);
    return kind ? kind->makeStage() : nullptr;
}

std::unique_ptr<Stage> StageFactory::LastStage(OutputKind kind)
{
    switch (kind) {
    // WAV output needs no encoder, so the PCM converter itself comes last.
    case kOutputWav: return PcmConverter();
    case kOutputMp3: return std::make_unique<Mp3EncodeStage>();
    case kOutputOgg: return std::make_unique<OggEncodeStage>();
    case kOutputWma: return std::make_unique<WmaEncodeStage>();
    default: return nullptr;
    }
}

} // namespace sonomill
