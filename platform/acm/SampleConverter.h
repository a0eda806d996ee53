// Converts interleaved or planar samples of one format, channel layout and
// rate into the interleaved target format of a stream, over libswresample.
// Packed 24-bit samples, which libswresample does not know, are widened to
// 32 bits on the way in and narrowed on the way out. Internal to the ACM
// stand-in.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "acm/OutputArea.h"
#include "acm/WaveDescription.h"

struct SwrContext;

namespace acm {

// One side of a conversion: how its samples are laid out.
struct SampleLayout {
    AVSampleFormat format = AV_SAMPLE_FMT_NONE; // planar formats only on the way in
    int sampleBytes = 0;                        // 3 for packed 24-bit samples
    int channels = 0;
    uint64_t channelMask = 0;                   // 0: the usual layout for the count
    int rate = 0;

    static SampleLayout Of(const WaveDescription& description);
    bool operator==(const SampleLayout&) const = default;
};

class SampleConverter {
public:
    explicit SampleConverter(const SampleLayout& target);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Sets the layout of the input. When it differs from the last one, what
    // the old set-up still holds is handed out to `out` first.
    // libswresample is set up by the first conversion that needs it, so a
    // stream that is opened but never converts (a PCM stage that resamples
    // on its own) neither loads FFmpeg nor needs it.
    bool SetInput(const SampleLayout& input, OutputArea& out);

    // Converts `frames` frames; `planes` holds one pointer for interleaved
    // input, one per channel for planar input. False when FFmpeg cannot be
    // loaded (FfmpegProblem() tells why) or libswresample cannot convert
    // between the two layouts.
    bool Convert(const uint8_t* const* planes, int frames, OutputArea& out);

    // Hands out the resampler's tail; the next input starts afresh.
    bool Drain(OutputArea& out);

    // Upper bound of the output frames `frames` further input frames yield,
    // with what the resampler holds now.
    double OutputFramesBound(double frames);
    int OutputFrameBytes() const { return target.sampleBytes * target.channels; }

private:
    // Decides between pass-through and libswresample, which Ready sets up.
    void Build();
    bool Ready();
    SwrContext* Make(bool foldChannels) const;
    bool Resample(const uint8_t* const* planes, int frames, OutputArea& out);
    void Release();

    const SampleLayout target;
    SampleLayout input;
    bool passThrough = false;
    bool pending = false; // libswresample is needed but not set up yet
    SwrContext* swr = nullptr;
    std::vector<int32_t> wideIn;  // packed 24-bit input widened
    std::vector<int32_t> wideOut; // output before narrowing to 24 bits
};

} // namespace acm
