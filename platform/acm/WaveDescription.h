// What a wave-format record describes, in FFmpeg's terms: interleaved
// samples that libswresample reads directly, or a coded format for one of
// libavcodec's decoders. Internal to the ACM stand-in.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

#include "win32/WaveFormat.h"

namespace acm {

class WaveDescription {
public:
    enum class Kind { Samples, Coded };

    // Reads `format` and its cbSize extra bytes. False when the record is
    // malformed (no channels or rate, inconsistent block alignment, an
    // unknown extensible sub-format) or its tag is not one FFmpeg decodes.
    static bool Describe(const WAVEFORMATEX* format, WaveDescription& out);

    Kind kind = Kind::Samples;
    WORD tag = 0;              // the effective tag (the sub-format's for WAVE_FORMAT_EXTENSIBLE)
    int channels = 0;
    int rate = 0;
    uint64_t channelMask = 0;  // speaker positions when the record names them for every channel, else 0
    int blockAlign = 0;
    int avgBytesPerSec = 0;
    int bitsPerSample = 0;

    // Samples: the sample format libswresample reads, and bytes per sample
    // in the data (3 for packed 24-bit samples, which are widened to S32).
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int sampleBytes = 0;

    // Coded: the decoder and its extradata (the record's extra bytes).
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> extradata;

    int FrameBytes() const { return sampleBytes * channels; }
    // True for plain 16-bit or 8-bit integer samples.
    bool IsPcm8Or16() const;
};

} // namespace acm
