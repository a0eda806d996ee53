#include "acm/WaveDescription.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "acm/FfmpegLibraries.h"
#include "common/ByteOrder.h"

namespace acm {

namespace {

// libswresample mixes at most this many channels.
constexpr int kMaxChannels = 64;

// Layout of the 22 extra bytes of a WAVE_FORMAT_EXTENSIBLE record.
constexpr size_t kExtensibleSize = 22;
constexpr size_t kChannelMaskOffset = 2; // after wValidBitsPerSample
constexpr size_t kSubFormatOffset = 6;
// Every sub-format that stands for a plain wave tag is the tag followed by
// these 12 bytes (xxxxxxxx-0000-0010-8000-00AA00389B71).
constexpr uint8_t kWaveTagGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Integer sample containers by byte width, and float ones.
AVSampleFormat IntegerFormat(int bytes)
{
    switch (bytes) {
    case 1: return AV_SAMPLE_FMT_U8;
    case 2: return AV_SAMPLE_FMT_S16;
    case 3: return AV_SAMPLE_FMT_S32; // widened from packed 24-bit
    case 4: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

AVSampleFormat FloatFormat(int bytes)
{
    switch (bytes) {
    case 4: return AV_SAMPLE_FMT_FLT;
    case 8: return AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

enum class Family { Integer, Float, Coded };

// FFmpeg's RIFF table maps tag 1 and tag 3 to its PCM codecs of the common
// width; those are read as samples of the width the record gives.
Family FamilyOf(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE: return Family::Integer;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE: return Family::Float;
    default: return Family::Coded;
    }
}

} // namespace

bool WaveDescription::IsPcm8Or16() const
{
    return kind == Kind::Samples && (sampleFormat == AV_SAMPLE_FMT_U8 || sampleFormat == AV_SAMPLE_FMT_S16);
}

bool WaveDescription::Describe(const WAVEFORMATEX* format, WaveDescription& out)
{
    out = WaveDescription{};
    if (!format || format->nChannels == 0 || format->nChannels > kMaxChannels || format->nSamplesPerSec == 0 ||
        format->nSamplesPerSec > INT_MAX)
        return false;
    const auto* extra = reinterpret_cast<const uint8_t*>(format) + sizeof(WAVEFORMATEX);
    size_t extraSize = format->wFormatTag == WAVE_FORMAT_PCM ? 0 : format->cbSize;

    out.tag = format->wFormatTag;
    out.channels = format->nChannels;
    out.rate = static_cast<int>(format->nSamplesPerSec);
    out.blockAlign = format->nBlockAlign;
    DWORD avgBytesPerSec = format->nAvgBytesPerSec; // a copy: the packed field may be misaligned
    out.avgBytesPerSec = static_cast<int>(std::min<DWORD>(avgBytesPerSec, INT_MAX));
    out.bitsPerSample = format->wBitsPerSample;

    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (extraSize < kExtensibleSize ||
            std::memcmp(extra + kSubFormatOffset + 4, kWaveTagGuidTail, sizeof kWaveTagGuidTail) != 0)
            return false;
        uint32_t subTag = byte_order::Le32(extra + kSubFormatOffset);
        if (subTag > 0xFFFF || subTag == WAVE_FORMAT_EXTENSIBLE)
            return false;
        out.tag = static_cast<WORD>(subTag);
        uint32_t mask = byte_order::Le32(extra + kChannelMaskOffset);
        if (std::popcount(mask) == out.channels)
            out.channelMask = mask;
        extra += kExtensibleSize;
        extraSize -= kExtensibleSize;
    }

    // Plain samples are told without FFmpeg, which is loaded for codecs only.
    Family family = out.tag == WAVE_FORMAT_PCM ? Family::Integer : Family::Float;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (out.tag != WAVE_FORMAT_PCM && out.tag != WAVE_FORMAT_IEEE_FLOAT) {
        if (!FfmpegProblem().empty())
            return false;
        const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
        id = av_codec_get_id(tables, out.tag);
        if (id == AV_CODEC_ID_NONE)
            return false;
        family = FamilyOf(id);
    }
    if (family == Family::Coded) {
        if (!avcodec_find_decoder(id))
            return false;
        out.kind = Kind::Coded;
        out.codec = id;
        out.extradata.assign(extra, extra + extraSize);
        return true;
    }

    // Samples: the block is one frame of equally wide samples.
    if (out.blockAlign == 0 || out.blockAlign % out.channels != 0)
        return false;
    int bytes = out.blockAlign / out.channels;
    AVSampleFormat sampleFormat = family == Family::Float ? FloatFormat(bytes) : IntegerFormat(bytes);
    if (sampleFormat == AV_SAMPLE_FMT_NONE || out.bitsPerSample == 0 || out.bitsPerSample > bytes * 8)
        return false;
    out.kind = Kind::Samples;
    out.sampleFormat = sampleFormat;
    out.sampleBytes = bytes;
    return true;
}

} // namespace acm
