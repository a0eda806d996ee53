#include "decode/ResampleState.h"

#include <algorithm>
#include <cmath>

namespace sonomill {

namespace {

// Reads one input frame of `Channels` values of `Bits` bits and brings it to
// the 16-bit scale; a mono frame gives left = right.
template <unsigned Channels, unsigned Bits>
struct PcmIn {
    static constexpr unsigned kChannels = Channels;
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

bool ValidStep(double step) { return step > 0 && std::isfinite(step); }

double DownStep(const ResampleState& s) { return static_cast<double>(s.dstRate) / static_cast<double>(s.srcRate); }
double UpStep(const ResampleState& s) { return static_cast<double>(s.srcRate) / static_cast<double>(s.dstRate); }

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

template <class In, class Out>
void DownsampleFrames(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    const double step = DownStep(s);
    const uint32_t frames = s.inBytes / In::kFrameBytes;
    const uint8_t* end = output + s.outBytes;
    double p = s.phase;
    double i = 0;
    uint32_t taken = 0;
    while (taken < frames) {
        i += 1;
        uint32_t count = 0;
        while (p < i) {
            p += step;
            ++count;
        }
        // A group reaching past the end of the input takes the frames present.
        uint32_t present = std::min(count, frames - taken);
        int64_t sumLeft = 0, sumRight = 0;
        for (uint32_t k = 0; k < present; ++k, input += In::kFrameBytes) {
            int32_t left, right;
            In::Read(input, left, right);
            sumLeft += left;
            sumRight += right;
        }
        taken += present;
        if (output + Out::kFrameBytes > end)
            break; // only when the caller gave less room than ResampleSize said
        output = Out::Write(output, Mean(sumLeft, present), Mean(sumRight, present));
    }
    s.phase = p - i;
}

template <class In, class Out>
void UpsampleFrames(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    const double step = UpStep(s);
    const uint32_t frames = s.inBytes / In::kFrameBytes;
    const uint8_t* end = output + s.outBytes;
    double p = s.phase;
    double prevLeft = s.prevLeft, prev2Left = s.prev2Left;
    double prevRight = s.prevRight, prev2Right = s.prev2Right;
    double i = 0;
    for (uint32_t n = 0; n < frames; ++n, input += In::kFrameBytes) {
        i += 1;
        int32_t curLeft, curRight;
        In::Read(input, curLeft, curRight);
        while (p < i) {
            double t = p + 2 - i;
            int32_t left = Interpolate(t, prev2Left, prevLeft, curLeft);
            int32_t right = In::kChannels == 1 ? left : Interpolate(t, prev2Right, prevRight, curRight);
            if (output + Out::kFrameBytes <= end)
                output = Out::Write(output, left, right);
            p += step;
        }
        prev2Left = prevLeft;
        prevLeft = curLeft;
        prev2Right = prevRight;
        prevRight = curRight;
    }
    s.prevLeft = prevLeft;
    s.prev2Left = prev2Left;
    s.prevRight = prevRight;
    s.prev2Right = prev2Right;
    s.phase = p - i;
}

using Conversion = void (*)(ResampleState&, const uint8_t*, uint8_t*);

template <class In>
struct ConversionsFrom {
    // Rows: mono 8, mono 16, stereo 8, stereo 16 output.
    static constexpr Conversion kDown[4] = {
        DownsampleFrames<In, PcmOut<1, 8>>, DownsampleFrames<In, PcmOut<1, 16>>,
        DownsampleFrames<In, PcmOut<2, 8>>, DownsampleFrames<In, PcmOut<2, 16>>};
    static constexpr Conversion kUp[4] = {
        UpsampleFrames<In, PcmOut<1, 8>>, UpsampleFrames<In, PcmOut<1, 16>>,
        UpsampleFrames<In, PcmOut<2, 8>>, UpsampleFrames<In, PcmOut<2, 16>>};
};

// Index of a (channels, bits) pair in the rows above.
unsigned FormatIndex(uint32_t channels, uint32_t bits) { return (channels - 1) * 2 + (bits == 16 ? 1 : 0); }

Conversion Find(const ResampleState& s, bool down)
{
    unsigned out = FormatIndex(s.dstChannels, s.dstBits);
    switch (FormatIndex(s.srcChannels, s.srcBits)) {
    case 0: return (down ? ConversionsFrom<PcmIn<1, 8>>::kDown : ConversionsFrom<PcmIn<1, 8>>::kUp)[out];
    case 1: return (down ? ConversionsFrom<PcmIn<1, 16>>::kDown : ConversionsFrom<PcmIn<1, 16>>::kUp)[out];
    case 2: return (down ? ConversionsFrom<PcmIn<2, 8>>::kDown : ConversionsFrom<PcmIn<2, 8>>::kUp)[out];
    default: return (down ? ConversionsFrom<PcmIn<2, 16>>::kDown : ConversionsFrom<PcmIn<2, 16>>::kUp)[out];
    }
}

bool CoversFormat(uint32_t channels, uint32_t bits) { return (channels == 1 || channels == 2) && (bits == 8 || bits == 16); }

} // namespace

bool ResamplerCovers(const ResampleState& s)
{
    return CoversFormat(s.srcChannels, s.srcBits) && CoversFormat(s.dstChannels, s.dstBits);
}

uint32_t ResampleSize(ResampleState& s)
{
    s.outBytes = 0;
    if (!ResamplerCovers(s))
        return 0;
    const bool down = s.srcRate > s.dstRate;
    const double step = down ? DownStep(s) : UpStep(s);
    if (!ValidStep(step))
        return 0;
    const uint32_t frames = s.inBytes / InFrameBytes(s);
    const uint64_t frameLimit = kResampleSizeLimit / OutFrameBytes(s);
    uint64_t count = 0;
    double p = s.phase;
    double i = 0;
    if (down) {
        uint32_t taken = 0;
        while (taken < frames && count <= frameLimit) {
            i += 1;
            uint32_t group = 0;
            while (p < i) {
                p += step;
                ++group;
            }
            taken += std::min(group, frames - taken);
            ++count;
        }
    } else {
        for (uint32_t n = 0; n < frames && count <= frameLimit; ++n) {
            i += 1;
            while (p < i && count <= frameLimit) {
                ++count;
                p += step;
            }
        }
    }
    uint64_t bytes = count * OutFrameBytes(s);
    s.outBytes = bytes > kResampleSizeLimit ? kResampleSizeLimit : static_cast<uint32_t>(bytes);
    return s.outBytes;
}

void Downsample(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    if (!ResamplerCovers(s) || !ValidStep(DownStep(s)))
        return;
    Find(s, true)(s, input, output);
}

void Upsample(ResampleState& s, const uint8_t* input, uint8_t* output)
{
    if (!ResamplerCovers(s) || !ValidStep(UpStep(s)))
        return;
    Find(s, false)(s, input, output);
}

} // namespace sonomill
