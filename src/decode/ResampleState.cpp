#include "decode/ResampleState.h"

#include <algorithm>

namespace sonomill {

namespace {

// Reads one input frame of `Channels` values of `Bits` bits and brings it to
// the 16-bit scale; a mono frame gives left = right.
template <unsigned Channels, unsigned Bits>
struct PcmIn {
    static constexpr uint32_t kFrameBytes = Channels * Bits / 8;
    static int32_t Value(const uint8_t* p)
    {
        if constexpr (Bits == 16)
            return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        else
            return (static_cast<int32_t>(p[0]) - 128) * 256;
    }
    static void Read(const uint8_t* p, int32_t& left, int32_t& right)
    {
        left = Value(p);
        right = Channels == 2 ? Value(p + Bits / 8) : left;
    }
};

// Writes one output frame from its left and right values on the 16-bit
// scale: mono as their mean, 8-bit as v / 256 + 128 (both truncating).
template <unsigned Channels, unsigned Bits>
struct PcmOut {
    static constexpr uint32_t kFrameBytes = Channels * Bits / 8;
    static uint8_t* Value(uint8_t* p, int32_t v)
    {
        if constexpr (Bits == 16) {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
            return p + 2;
        } else {
            p[0] = static_cast<uint8_t>(v / 256 + 128);
            return p + 1;
        }
    }
    static uint8_t* Write(uint8_t* p, int32_t left, int32_t right)
    {
        if constexpr (Channels == 1)
            return Value(p, (left + right) / 2);
        else
            return Value(Value(p, left), right);
    }
};


uint32_t InFrameBytes(const ResampleState& s) { return s.srcChannels * s.srcBits / 8; }
uint32_t OutFrameBytes(const ResampleState& s) { return (s.dstChannels == 2 ? 2u : 1u) * (s.dstBits == 16 ? 2u : 1u); }

// The doubled parabola through (0, prev2), (1, prev), (2, cur) at t,
// truncated, halved rounding down, clamped to 16 bits.
int32_t Interpolate(double t, double prev2, double prev, double cur)
{
    double y = t * (2 * prev * (2 - t) + cur * (t - 1)) + prev2 * (t - 2) * (t - 1);
    int64_t v = static_cast<int64_t>(y) >> 1;
    return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// The mean of a group, truncated toward zero, as the integer division gives
// it. For groups of up to 65536 frames (every real rate pair) the sum stays
// below 2^31 in magnitude, and a double quotient is then exact enough: a
// quotient that is not whole lies at least 1/count (>= 2^-16) from the next
// whole number, far more than the division's rounding (< 2^-21), so the
// truncation matches. The double division pipelines; the integer one does not.
int32_t Mean(int64_t sum, uint32_t count)
{
    if (count == 0)
        return 0;
    if (count <= 65536)
        return static_cast<int32_t>(static_cast<double>(sum) / count);
    return static_cast<int32_t>(sum / count);
}

// What the stepping does with the frames: the size pass only counts the
// output frames (up to a limit); a conversion reads the input and writes.
struct CountFrames {
    uint64_t count = 0;
    uint64_t limit = 0;
    bool Full() const { return count > limit; }
    void Read(uint32_t, int32_t& left, int32_t& right) const { left = right = 0; }
    void Sum(uint32_t, uint32_t, int64_t&, int64_t&) const {}
    void Put(int32_t, int32_t) { ++count; }
    uint32_t PutEach(uint32_t frames)
    {
        const uint64_t room = limit + 1 - std::min(count, limit + 1);
        const uint32_t taken = static_cast<uint32_t>(std::min<uint64_t>(frames, room));
        count += taken;
        return taken;
    }
};

template <class In, class Out>
struct ConvertFrames {
    const uint8_t* input;
    uint8_t* output;
    const uint8_t* end;
    static bool Full() { return false; }
    void Read(uint32_t frame, int32_t& left, int32_t& right) const
    {
        In::Read(input + static_cast<size_t>(frame) * In::kFrameBytes, left, right);
    }
    // Adds `count` frames from `first` on to the sums.
    void Sum(uint32_t first, uint32_t count, int64_t& sumLeft, int64_t& sumRight) const
    {
        const uint8_t* p = input + static_cast<size_t>(first) * In::kFrameBytes;
        for (uint32_t k = 0; k < count; ++k, p += In::kFrameBytes) {
            int32_t left, right;
            In::Read(p, left, right);
            sumLeft += left;
            sumRight += right;
        }
    }
    void Put(int32_t left, int32_t right)
    {
        if (output + Out::kFrameBytes <= end) // only short when the caller gave less room than the size pass said
            output = Out::Write(output, left, right);
    }
    // Writes the first `frames` frames as they are (as far as the room goes,
    // checked once, so that the loop vectorises); returns the frames taken.
    uint32_t PutEach(uint32_t frames)
    {
        const size_t room = static_cast<size_t>(end - output) / Out::kFrameBytes;
        const uint8_t* p = input;
        uint8_t* q = output;
        for (uint32_t k = 0; k < frames && k < room; ++k, p += In::kFrameBytes) {
            int32_t left, right;
            In::Read(p, left, right);
            q = Out::Write(q, left, right);
        }
        output = q;
        return frames;
    }
};

void CloseGroup(ResampleState& s)
{
    s.groupLeft = 0;
    s.groupTaken = 0;
    s.groupSumLeft = 0;
    s.groupSumRight = 0;
}

// Averaging over `frames` input frames; a group the input ends inside stays
// open in the state. The phase is kept relative to the end of the current
// output period, so every step does the same arithmetic however the stream
// is cut into calls.
template <class Frames>
void StepDown(ResampleState& s, uint32_t frames, Frames& frameSink)
{
    const int64_t step = s.dstRate, period = s.srcRate;
    uint32_t taken = 0;
    while (taken < frames && !frameSink.Full()) {
        if (s.groupLeft == 0) {
            uint32_t count = 0;
            while (s.phase < period) {
                s.phase += step;
                ++count;
            }
            s.phase -= period;
            s.groupLeft = count;
        }
        uint32_t present = std::min(s.groupLeft, frames - taken);
        frameSink.Sum(taken, present, s.groupSumLeft, s.groupSumRight);
        taken += present;
        s.groupLeft -= present;
        s.groupTaken += present;
        if (s.groupLeft == 0) {
            frameSink.Put(Mean(s.groupSumLeft, s.groupTaken), Mean(s.groupSumRight, s.groupTaken));
            CloseGroup(s);
        }
    }
}

// Equal rates from phase 0: the parabola at t = 2 is the current frame
// itself and the phase comes back to 0 after every frame, so each input frame
// comes out unchanged; the history still ends on the last two frames.
template <class Frames>
void StepEqual(ResampleState& s, uint32_t frames, Frames& frameSink)
{
    const uint32_t taken = frameSink.PutEach(frames);
    for (uint32_t j = taken >= 2 ? taken - 2 : 0; j < taken; ++j) {
        int32_t left, right;
        frameSink.Read(j, left, right);
        s.prev2Left = s.prevLeft;
        s.prevLeft = left;
        s.prev2Right = s.prevRight;
        s.prevRight = right;
    }
}

// Interpolation over `frames` input frames: every output position p in
// (-1, 0] relative to the current frame is the parabola through the current
// frame and the two before it at t = p + 2. The phase is kept relative to
// the current frame, as above.
template <class Frames>
void StepUp(ResampleState& s, uint32_t frames, Frames& frameSink)
{
    if (s.srcRate == s.dstRate && s.phase == 0) {
        StepEqual(s, frames, frameSink);
        return;
    }
    const int64_t step = s.srcRate, frame = s.dstRate;
    for (uint32_t j = 0; j < frames && !frameSink.Full(); ++j) {
        int32_t curLeft, curRight;
        frameSink.Read(j, curLeft, curRight);
        while (s.phase <= 0 && !frameSink.Full()) {
            double t = static_cast<double>(s.phase) / static_cast<double>(frame) + 2;
            int32_t left = Interpolate(t, s.prev2Left, s.prevLeft, curLeft);
            int32_t right = s.srcChannels == 1 ? left : Interpolate(t, s.prev2Right, s.prevRight, curRight);
            frameSink.Put(left, right);
            s.phase += step;
        }
        s.phase -= frame;
        s.prev2Left = s.prevLeft;
        s.prevLeft = curLeft;
        s.prev2Right = s.prevRight;
        s.prevRight = curRight;
    }
}

// The end of the stream: the open group, or the output positions before the
// end of the last input frame's period, which repeat that frame.
template <class Frames>
void StepTail(ResampleState& s, Frames& frameSink)
{
    if (s.srcRate > s.dstRate) {
        if (s.groupTaken > 0)
            frameSink.Put(Mean(s.groupSumLeft, s.groupTaken), Mean(s.groupSumRight, s.groupTaken));
        CloseGroup(s);
        return;
    }
    const int64_t step = s.srcRate;
    while (s.phase < 0 && !frameSink.Full()) {
        frameSink.Put(static_cast<int32_t>(s.prevLeft), static_cast<int32_t>(s.prevRight));
        s.phase += step;
    }
}

template <class In, class Out>
void DownsampleFrames(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    ConvertFrames<In, Out> frames{input, output, output + s.outBytes};
    StepDown(s, s.inBytes / In::kFrameBytes, frames);
}

template <class In, class Out>
void UpsampleFrames(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    ConvertFrames<In, Out> frames{input, output, output + s.outBytes};
    StepUp(s, s.inBytes / In::kFrameBytes, frames);
}

template <class In, class Out>
void TailFrames(ResampleState& s, const uint8_t*, uint8_t* output)
{
    ConvertFrames<In, Out> frames{nullptr, output, output + s.outBytes};
    StepTail(s, frames);
}

using Conversion = void (*)(ResampleState&, const uint8_t*, uint8_t*);
enum Pass { kDown, kUp, kTail };

template <class In>
struct ConversionsFrom {
    // Rows: the three passes; columns: mono 8, mono 16, stereo 8, stereo 16 output.
    static constexpr Conversion kTable[3][4] = {
        {DownsampleFrames<In, PcmOut<1, 8>>, DownsampleFrames<In, PcmOut<1, 16>>, DownsampleFrames<In, PcmOut<2, 8>>,
         DownsampleFrames<In, PcmOut<2, 16>>},
        {UpsampleFrames<In, PcmOut<1, 8>>, UpsampleFrames<In, PcmOut<1, 16>>, UpsampleFrames<In, PcmOut<2, 8>>,
         UpsampleFrames<In, PcmOut<2, 16>>},
        {TailFrames<In, PcmOut<1, 8>>, TailFrames<In, PcmOut<1, 16>>, TailFrames<In, PcmOut<2, 8>>,
         TailFrames<In, PcmOut<2, 16>>}};
};

// Index of a (channels, bits) pair in the columns above.
unsigned FormatIndex(uint32_t channels, uint32_t bits) { return (channels - 1) * 2 + (bits == 16 ? 1 : 0); }

Conversion Find(const ResampleState& s, Pass pass)
{
    unsigned out = FormatIndex(s.dstChannels, s.dstBits);
    switch (FormatIndex(s.srcChannels, s.srcBits)) {
    case 0: return ConversionsFrom<PcmIn<1, 8>>::kTable[pass][out];
    case 1: return ConversionsFrom<PcmIn<1, 16>>::kTable[pass][out];
    case 2: return ConversionsFrom<PcmIn<2, 8>>::kTable[pass][out];
    default: return ConversionsFrom<PcmIn<2, 16>>::kTable[pass][out];
    }
}

bool CoversFormat(uint32_t channels, uint32_t bits) { return (channels == 1 || channels == 2) && (bits == 8 || bits == 16); }

bool Converts(const ResampleState& s)
{
    return ResamplerCovers(s) && s.srcRate != 0 && s.dstRate != 0; // a 0 Hz side gives no stepping
}

// The size of a pass: the same stepping on a copy of the state, counting.
uint32_t SizeOf(ResampleState& s, Pass pass)
{
    s.outBytes = 0;
    if (!Converts(s))
        return 0;
    ResampleState copy = s;
    CountFrames counter{0, kResampleSizeLimit / OutFrameBytes(s)};
    if (pass == kTail)
        StepTail(copy, counter);
    else if (pass == kDown)
        StepDown(copy, s.inBytes / InFrameBytes(s), counter);
    else
        StepUp(copy, s.inBytes / InFrameBytes(s), counter);
    uint64_t bytes = counter.count * OutFrameBytes(s);
    s.outBytes = bytes > kResampleSizeLimit ? kResampleSizeLimit : static_cast<uint32_t>(bytes);
    return s.outBytes;
}

} // namespace

bool ResamplerCovers(const ResampleState& s)
{
    return CoversFormat(s.srcChannels, s.srcBits) && CoversFormat(s.dstChannels, s.dstBits);
}

uint32_t ResampleSize(ResampleState& s) { return SizeOf(s, s.srcRate > s.dstRate ? kDown : kUp); }

void Downsample(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    if (Converts(s) && s.srcRate > s.dstRate)
        Find(s, kDown)(s, input, output);
}

void Upsample(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    if (Converts(s) && s.srcRate <= s.dstRate)
        Find(s, kUp)(s, input, output);
}

uint32_t ResampleTailSize(ResampleState& s) { return SizeOf(s, kTail); }

void ResampleTail(ResampleState& s, uint8_t* output)
{
    if (Converts(s))
        Find(s, kTail)(s, nullptr, output);
}

} // namespace sonomill
