// The PCM resampler: converts one continuous stream of 8- or 16-bit, mono or
// stereo PCM to another rate, channel count and sample width, buffer by
// buffer. A lower rate is reached by averaging the input frames that fall
// into each output period, an equal or higher rate by quadratic
// interpolation through the last three input frames (so the output runs one
// input frame behind, and the last frame stays in the history).
//
// Use: zero the state, set the six format fields once, then per buffer set
// `inBytes`, call ResampleSize, provide `outBytes` of room and call
// Downsample (srcRate > dstRate) or Upsample (otherwise). The size pass and
// the conversions step through the same double arithmetic, so a conversion
// writes exactly `outBytes` bytes and reads no byte past `inBytes`; a partial
// frame at the end of the input is not read.
//
// Formats outside 1-2 channels and 8/16 bits, and rates that give no
// stepping (0 Hz), produce nothing. Pure functions on the state; one state
// per stream, used by one thread at a time.
#pragma once

#include <cstdint>

namespace sonomill {

struct ResampleState {
    uint32_t srcRate = 0;     // input samples per second
    uint32_t srcChannels = 0; // 1 or 2
    uint32_t srcBits = 0;     // 8 (unsigned) or 16 (signed little-endian)
    uint32_t inBytes = 0;     // input length of the current call
    uint32_t dstRate = 0;
    uint32_t dstChannels = 0;
    uint32_t dstBits = 0;
    uint32_t outBytes = 0;    // bytes the current call produces
    double prevLeft = 0;      // last input frame seen, on the 16-bit scale
    double prev2Left = 0;     // the frame before it
    double prevRight = 0;
    double prev2Right = 0;
    double phase = 0;         // fractional position carried between calls
};

// Output bytes at which ResampleSize stops counting: an output that large
// cannot be held in one buffer.
constexpr uint32_t kResampleSizeLimit = 0xFFFFFFFFu;

// True when the two formats of `state` are ones the resampler converts.
bool ResamplerCovers(const ResampleState& state);

// Bytes the next conversion of `inBytes` input bytes produces; stored in
// `outBytes` too. Saturates at kResampleSizeLimit. Changes nothing else.
uint32_t ResampleSize(ResampleState& state);

// srcRate > dstRate: each output frame is the mean of its group of input
// frames. Reads inBytes at `input`, writes outBytes at `output`, moves phase.
void Downsample(ResampleState& state, const uint8_t* input, uint8_t* output);

// srcRate <= dstRate: quadratic interpolation. Same contract as Downsample;
// also carries the last two input frames in the history.
void Upsample(ResampleState& state, const uint8_t* input, uint8_t* output);

} // namespace sonomill
