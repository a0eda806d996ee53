// Rate conversion through libsoxr at very high quality, for one continuous
// stream of 8- or 16-bit, mono or stereo PCM: the clean alternative to the
// averaging / quadratic ResampleState, for rate changes only (at equal rates
// ResampleState is exact already).
//
// The sample conventions (8-bit unsigned, mono mixed as (L + R) / 2, 8-bit
// written as v / 256 + 128) stay ResampleState's: an equal-rate ResampleState
// brings the input to 16 bits with the fewer of the two channel counts before
// soxr, and another brings soxr's 16-bit output to the target format after
// it. soxr works in double precision inside and rounds to 16 bits without
// dither, so the output is the same whatever sizes the stream is cut into.
//
// Aligned and exact in length: soxr's output carries no lag (its filter delay
// is taken out by soxr itself), and Finish feeds it silence past the end and
// flushes it, then cuts the stream at ceil(N × dstRate / srcRate) frames for
// N input frames, as ResampleState gives.
//
// Use: Create from the six format fields of a ResampleState, Convert each
// buffer, Finish once at the end. A partial frame at the end of a buffer is
// not read: the caller keeps it for the next. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/StreamBuffer.h"
#include "decode/ResampleState.h"

struct soxr;

namespace sonomill {

class SoxrResampler {
public:
    // Null when the formats are not ones ResampleState covers, the rates are
    // equal or zero, libsoxr is not there (CodecProblem says why) or soxr
    // refuses them.
    static std::unique_ptr<SoxrResampler> Create(const ResampleState& formats);
    ~SoxrResampler();
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    // Resamples the whole frames of `inBytes` bytes at `input` and appends
    // what is ready to `out`. Negative when soxr fails (reported through
    // ReportStageFailure).
    int32_t Convert(const uint8_t* input, uint32_t inBytes, StreamBuffer& out);
    // The end of the stream: appends the rest, up to the exact length.
    int32_t Finish(StreamBuffer& out);

private:
    explicit SoxrResampler(const ResampleState& formats);
    bool Open();
    // soxr over `frames` 16-bit frames at `input` (null: the end), its
    // output appended to `resampled`.
    int32_t Resample(const int16_t* input, uint64_t frames);
    // Up to `frames` frames of `resampled` to the target format in `out`.
    void Emit(uint64_t frames, StreamBuffer& out);

    ResampleState formats;
    ResampleState toSoxr;   // equal rates: input format to 16-bit soxr frames
    ResampleState fromSoxr; // equal rates: soxr frames to the output format
    bool convertIn = false;
    bool convertOut = false;
    uint32_t channels = 0;  // channels soxr resamples
    soxr* resampler = nullptr;
    uint64_t inFrames = 0;  // input frames taken
    uint64_t outFrames = 0; // output frames emitted
    std::vector<uint8_t> staged;    // input brought to soxr's format
    std::vector<int16_t> resampled; // soxr's output
};

} // namespace sonomill
