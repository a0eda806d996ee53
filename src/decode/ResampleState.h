// The PCM resampler: converts one continuous stream of 8- or 16-bit, mono or
// stereo PCM to another rate, channel count and sample width, buffer by
// buffer. A lower rate is reached by averaging the input frames that fall
// into each output period, an equal or higher rate by quadratic
// interpolation through the last three input frames (in double arithmetic,
// at positions stepped exactly in integers).
//
// The output does not depend on how the stream is cut into calls: a group
// of frames to average that a call ends inside is carried into the next one
// (sum and count), and so are the phase and the interpolation history. An
// output frame at input position p is the parabola's value at p, so at equal
// rates every input frame comes out unchanged and undelayed. Over a whole
// stream of N frames, with the tail (ResampleTailSize / ResampleTail) after
// the last call, the output has exactly ceil(N × dstRate / srcRate) frames: the
// tail gives the last, carried group of a downsampled stream, and for an
// upsampled one the output positions past its last input frame, which repeat
// that frame.
//
// Use: zero the state, set the six format fields once, then per buffer set
// `inBytes`, call ResampleSize, provide `outBytes` of room and call
// Downsample (srcRate > dstRate) or Upsample (otherwise); at the end of the
// stream ResampleTailSize and ResampleTail. The size passes and the
// conversions step through the same arithmetic, so a conversion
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
    // Where the stream stands, counted exactly in integer ticks so that no
    // rounding drifts. Downsampling: how far the next input frame lies into
    // the current output period, in 1/srcRate of a period. Upsampling: the
    // position of the next output frame relative to the next input frame, in
    // 1/dstRate of an input frame (-dstRate < phase <= 0 between calls).
    int64_t phase = 0;
    uint32_t groupLeft = 0;   // downsampling: frames still to take for the open group
    uint32_t groupTaken = 0;  // frames the open group has taken
    int64_t groupSumLeft = 0; // their sums, on the 16-bit scale
    int64_t groupSumRight = 0;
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
// frames. Reads inBytes at `input`, writes outBytes at `output`, moves phase
// and carries an unfinished group.
void Downsample(ResampleState& state, const uint8_t* input, uint8_t* output);

// srcRate <= dstRate: quadratic interpolation. Same contract as Downsample;
// also carries the last two input frames in the history.
void Upsample(ResampleState& state, const uint8_t* input, uint8_t* output);

// Bytes the end of the stream still produces (see above); stored in
// `outBytes` too. Changes nothing else.
uint32_t ResampleTailSize(ResampleState& state);

// Writes those outBytes bytes at `output`; afterwards the state holds no
// more output (a second tail is empty).
void ResampleTail(ResampleState& state, uint8_t* output);

} // namespace sonomill
