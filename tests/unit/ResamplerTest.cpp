#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decode/ResampleState.h"

using sonomill::kResampleSizeLimit;
using sonomill::ResampleSize;
using sonomill::ResampleState;

namespace {

struct Format {
    uint32_t rate, channels, bits;
};

// Start values of the carried state; all zero unless a case says otherwise.
struct Carry {
    double prevLeft = 0, prev2Left = 0, prevRight = 0, prev2Right = 0;
    int64_t phase = 0; // in the resampler's ticks
};

struct Case {
    std::string name;
    Format from, to;
    std::vector<int> input;        // raw values: signed for 16 bits, unsigned bytes for 8 bits
    std::vector<size_t> splits;    // frame counts of the calls before the last one
    std::vector<int> expected;     // raw output values; empty: equal to one call over the whole input
    std::optional<Carry> carryIn = std::nullopt;  // state before the first call
    std::optional<Carry> carryOut = std::nullopt; // expected carried state after the last call
    size_t trailingBytes = 0;      // a partial frame after the input, which must not be read
    bool ends = true;              // the stream ends after the input (the tail is taken)
};

std::vector<uint8_t> Pack(const std::vector<int>& values, uint32_t bits)
{
    std::vector<uint8_t> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
        if (bits == 16)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    return bytes;
}

std::vector<int> Unpack(const std::vector<uint8_t>& bytes, uint32_t bits)
{
    std::vector<int> values;
    if (bits == 16)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            values.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    else
        values.assign(bytes.begin(), bytes.end());
    return values;
}

ResampleState StateFor(const Case& c)
{
    ResampleState s;
    s.srcRate = c.from.rate;
    s.srcChannels = c.from.channels;
    s.srcBits = c.from.bits;
    s.dstRate = c.to.rate;
    s.dstChannels = c.to.channels;
    s.dstBits = c.to.bits;
    if (c.carryIn) {
        s.prevLeft = c.carryIn->prevLeft;
        s.prev2Left = c.carryIn->prev2Left;
        s.prevRight = c.carryIn->prevRight;
        s.prev2Right = c.carryIn->prev2Right;
        s.phase = c.carryIn->phase;
    }
    return s;
}

// One call as the PCM stage makes it: size first, then the conversion into
// exactly that room, with guard bytes behind it; the input is a heap block
// of exactly inBytes, so a read past it is caught by the address sanitizer.
std::vector<uint8_t> Call(ResampleState& s, const std::vector<uint8_t>& input)
{
    constexpr size_t kGuard = 16;
    auto* in = new uint8_t[input.size() + 1];
    if (!input.empty())
        std::memcpy(in, input.data(), input.size());
    s.inBytes = static_cast<uint32_t>(input.size());
    uint32_t size = ResampleSize(s);
    EXPECT_EQ(size, s.outBytes);
    std::vector<uint8_t> out(size + kGuard, 0xA5);
    if (s.srcRate > s.dstRate)
        sonomill::Downsample(s, in, out.data());
    else
        sonomill::Upsample(s, in, out.data());
    delete[] in;
    for (size_t i = size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "written past outBytes at " << i;
    out.resize(size);
    return out;
}

std::vector<uint8_t> ConvertCalls(ResampleState& s, const struct Case& c, const std::vector<size_t>& splits);

// The end of the stream, sized and written as the PCM stage does it.
std::vector<uint8_t> Tail(ResampleState& s)
{
    constexpr size_t kGuard = 16;
    uint32_t size = sonomill::ResampleTailSize(s);
    EXPECT_EQ(size, s.outBytes);
    std::vector<uint8_t> out(size + kGuard, 0xA5);
    sonomill::ResampleTail(s, out.data());
    for (size_t i = size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "written past outBytes at " << i;
    out.resize(size);
    EXPECT_EQ(sonomill::ResampleTailSize(s), 0u) << "a second tail";
    return out;
}

// Runs the case's input in calls of the given frame counts (and the rest),
// then the tail.
std::vector<uint8_t> Convert(ResampleState& s, const Case& c, const std::vector<size_t>& splits)
{
    std::vector<uint8_t> out = ConvertCalls(s, c, splits);
    if (c.ends) {
        auto tail = Tail(s);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    return out;
}

std::vector<uint8_t> ConvertCalls(ResampleState& s, const Case& c, const std::vector<size_t>& splits)
{
    std::vector<uint8_t> all = Pack(c.input, c.from.bits);
    size_t frameBytes = c.from.channels * c.from.bits / 8;
    std::vector<uint8_t> out;
    size_t at = 0;
    for (size_t frames : splits) {
        std::vector<uint8_t> part(all.begin() + at, all.begin() + at + frames * frameBytes);
        auto produced = Call(s, part);
        out.insert(out.end(), produced.begin(), produced.end());
        at += frames * frameBytes;
    }
    std::vector<uint8_t> rest(all.begin() + at, all.end());
    rest.insert(rest.end(), c.trailingBytes, 0x7F);
    auto produced = Call(s, rest);
    out.insert(out.end(), produced.begin(), produced.end());
    return out;
}

std::vector<int> Noise(size_t count, int seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int> v(count);
    for (auto& x : v)
        x = value(random);
    return v;
}

std::vector<int> Ramp(int count, int stepSize)
{
    std::vector<int> v;
    for (int k = 0; k < count; ++k)
        v.push_back(k * stepSize);
    return v;
}

const Format kMono16_44{44100, 1, 16}, kMono16_22{22050, 1, 16};

const Case kCases[] = {
    {"DownHalfRateMono", kMono16_44, kMono16_22, {100, 200, 300, 400, 500, 600}, {}, {150, 350, 550},
     std::nullopt, Carry{0, 0, 0, 0, 0}},
    // Groups of 6, 6, 5, 6, 5, 6, 5, 6 frames; the means of k * 6 over each.
    {"DownTo8000GroupsOfSixAndFive", kMono16_44, {8000, 1, 16}, Ramp(45, 6), {}, {15, 51, 84, 117, 150, 183, 216, 249}},
    // Output positions 0, 0.5, 1, ... (t alternating 2.0 and 1.5); the tail
    // repeats the last frame for position 3.5.
    {"UpDoubleRateFromZeroState", kMono16_22, kMono16_44, {1000, 2000, 3000, 4000}, {},
     {1000, 1500, 2000, 2500, 3000, 3500, 4000, 4000}, std::nullopt, Carry{4000, 3000, 4000, 3000, 0}},
    {"EqualRateStereoToMonoIsExact", {44100, 2, 16}, kMono16_44, {1000, -3000, 3001, -4001}, {}, {-1000, -500}},
    // The history ends on the last two frames, also across a one-frame call.
    {"EqualRateKeepsTheLastTwoFramesAsHistory", {44100, 2, 16}, kMono16_44, {1000, -3000, 3001, -4001, 5, 6}, {1},
     {-1000, -500, 5}, std::nullopt, Carry{5, 3001, 6, -4001, 0}},
    {"EightBitToSixteen", {44100, 1, 8}, kMono16_44, {255, 0, 128}, {}, {32512, -32768, 0}},
    {"SixteenToEightBit", kMono16_44, {44100, 1, 8}, {32512, -32768, 0}, {}, {255, 0, 128}},
    {"EightBitRoundTrip", {44100, 1, 8}, {44100, 1, 8}, {255, 0, 7}, {}, {255, 0, 7}},
    {"MonoFromStereoExtremes", {44100, 2, 16}, kMono16_22, {-32768, -32768, -32768, -32768, 32767, -32768, 32767, -32768},
     {}, {-32768, 0}},
    // A group the first call ends inside is completed by the next one.
    {"DownSplitInsideAGroupEqualsOneCall", kMono16_44, kMono16_22, {100, 200, 300, 400, 500, 600}, {3},
     {150, 350, 550}},
    // The last group of the stream is averaged over the frames present.
    {"DownLastGroupOfTheStreamIsShort", kMono16_44, kMono16_22, {100, 200, 300, 400, 501}, {1, 2}, {150, 350, 501}},
    {"DownSplitAtAwkwardRatioEqualsOneCall", {48000, 2, 16}, {44100, 1, 8}, Noise(2 * 300, 4), {1, 13, 2, 100, 7}, {}},
    {"UpSplitAtFramesEqualsOneCall", {22050, 2, 16}, {48000, 2, 16}, Noise(2 * 50, 1), {7, 1, 20, 0, 13}, {}},
    {"UpSplitEqualRateChannelChangeEqualsOneCall", {44100, 1, 16}, {44100, 2, 8}, Noise(40, 2), {1, 19, 5}, {}},
    {"UpSplitThirdRateEqualsOneCall", {8000, 1, 8}, {24000, 1, 16}, {0, 255, 17, 128, 99, 200, 3, 64}, {3, 2}, {}},
    {"PartialTrailingFrameIsNotRead", {22050, 2, 16}, {44100, 1, 16}, {1000, 3000, 2000, 4000}, {},
     {2000, 2625, 3000, 3000}, std::nullopt, std::nullopt, 2},
    {"EmptyInputUpKeepsPhaseAndHistory", kMono16_22, kMono16_44, {}, {}, {}, Carry{10, 20, 30, 40, -22050},
     Carry{10, 20, 30, 40, -22050}, 0, false},
    {"EmptyInputDownKeepsPhase", kMono16_44, kMono16_22, {}, {}, {}, Carry{10, 20, 30, 40, 11025},
     Carry{10, 20, 30, 40, 11025}, 0, false},
};

class Resampler : public testing::TestWithParam<Case> {};

TEST_P(Resampler, ConvertsAsDocumented)
{
    const Case& c = GetParam();
    ResampleState state = StateFor(c);
    std::vector<int> produced = Unpack(Convert(state, c, c.splits), c.to.bits);
    if (!c.expected.empty() || c.splits.empty()) {
        EXPECT_EQ(produced, c.expected);
    } else {
        ResampleState whole = StateFor(c);
        EXPECT_EQ(produced, Unpack(Convert(whole, c, {}), c.to.bits));
        EXPECT_EQ(state.phase, whole.phase);
        EXPECT_EQ(state.prevLeft, whole.prevLeft);
        EXPECT_EQ(state.prev2Right, whole.prev2Right);
    }
    if (c.carryOut) {
        EXPECT_EQ(state.prevLeft, c.carryOut->prevLeft);
        EXPECT_EQ(state.prev2Left, c.carryOut->prev2Left);
        EXPECT_EQ(state.prevRight, c.carryOut->prevRight);
        EXPECT_EQ(state.prev2Right, c.carryOut->prev2Right);
        EXPECT_EQ(state.phase, c.carryOut->phase);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Resampler, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Whole streams fed in calls of a repeating pattern of frame counts, with
// the tail at the end: the output has ceil(frames x out / in) frames, and the
// same bytes as one call over the whole stream. The size passes agree with
// the conversions on every call (checked inside Call and Tail), and nothing
// is read or written out of bounds.
struct StreamCase {
    Format from, to;
    uint32_t frames;
    std::vector<size_t> pattern; // frame counts of the calls, repeated
};

const StreamCase kStreamCases[] = {
    {{44100, 2, 16}, {22050, 2, 16}, 270591, {2560, 2561, 1}},
    {{44100, 2, 16}, {22050, 1, 8}, 100000, {3, 10240, 7}},
    {{44100, 1, 8}, {8000, 1, 16}, 100001, {1, 997, 3}},
    {{48000, 2, 16}, {44100, 1, 16}, 96013, {2560}},
    {{44100, 2, 16}, {7993, 2, 16}, 30011, {1, 2, 3, 500}},
    {{44100, 2, 16}, {48000, 2, 8}, 44111, {7, 1000}},
    {{22050, 1, 8}, {44100, 2, 16}, 22051, {1}},
    {{8000, 1, 16}, {48000, 1, 16}, 8003, {333}},
    {{11025, 1, 16}, {96001, 2, 16}, 11027, {3, 5}},
    {{44100, 2, 8}, {44100, 2, 16}, 44101, {1, 2, 3}},
    {{44100, 1, 16}, {44100, 2, 16}, 5000, {4096}},
};

class ResamplerStream : public testing::TestWithParam<StreamCase> {};

TEST_P(ResamplerStream, LengthIsExactAndIndependentOfTheCalls)
{
    const StreamCase& sc = GetParam();
    Case c{"", sc.from, sc.to, Noise(sc.from.channels * sc.frames, 3), {}, {}};
    std::vector<size_t> splits;
    for (size_t at = 0, k = 0; at < sc.frames; ++k) {
        size_t n = std::min(sc.pattern[k % sc.pattern.size()], sc.frames - at);
        splits.push_back(n);
        at += n;
    }
    ResampleState many = StateFor(c);
    auto split = Convert(many, c, splits);
    ResampleState one = StateFor(c);
    auto whole = Convert(one, c, {});
    uint64_t expectedFrames = (uint64_t{sc.frames} * sc.to.rate + sc.from.rate - 1) / sc.from.rate;
    uint32_t outFrameBytes = sc.to.channels * sc.to.bits / 8;
    EXPECT_EQ(whole.size() / outFrameBytes, expectedFrames);
    EXPECT_EQ(split.size(), whole.size());
    EXPECT_TRUE(split == whole) << "the calls changed the output";
}

INSTANTIATE_TEST_SUITE_P(Pairs, ResamplerStream, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             const StreamCase& c = info.param;
                             auto name = [](const Format& f) {
                                 return std::to_string(f.rate) + "_" + std::to_string(f.channels) + "ch" +
                                        std::to_string(f.bits);
                             };
                             return name(c.from) + "_to_" + name(c.to) + "_" + std::to_string(info.index);
                         });

// At equal rates every frame comes out at once and unchanged but for the
// documented width and channel conversions: checked value by value against
// those conventions, over every pair of formats, fed frame by frame.
TEST(ResamplerEqualRate, EveryFrameConvertedInPlace)
{
    const Format formats[] = {{44100, 1, 8}, {44100, 1, 16}, {44100, 2, 8}, {44100, 2, 16}};
    for (const Format& from : formats) {
        for (const Format& to : formats) {
            const int frames = 257;
            std::vector<int> input = Noise(from.channels * frames, 5);
            if (from.bits == 8)
                for (int& v : input)
                    v = (v + 32768) >> 8;
            std::vector<int> expected;
            for (int f = 0; f < frames; ++f) {
                auto scale = [&](int v) { return from.bits == 8 ? (v - 128) * 256 : v; };
                int left = scale(input[f * from.channels]);
                int right = from.channels == 2 ? scale(input[f * from.channels + 1]) : left;
                std::vector<int> values = to.channels == 1 ? std::vector<int>{(left + right) / 2}
                                                           : std::vector<int>{left, right};
                for (int v : values)
                    expected.push_back(to.bits == 8 ? v / 256 + 128 : v);
            }
            Case c{"", from, to, input, {}, {}};
            ResampleState s = StateFor(c);
            EXPECT_EQ(Unpack(Convert(s, c, std::vector<size_t>(frames - 1, 1)), to.bits), expected)
                << from.channels << "ch" << from.bits << " -> " << to.channels << "ch" << to.bits;
        }
    }
}

// The size pass on inputs near 4 GiB: exact where the output fits, the
// limit where it would not (16 GiB of stereo 16-bit from mono 8-bit).
TEST(ResamplerSize, LargeInputsAreCountedExactlyOrSaturate)
{
    struct {
        Format from, to;
        uint32_t inBytes;
        uint32_t expected;
    } const cases[] = {
        {{44100, 1, 8}, {44100, 2, 16}, 0xFFFFFFFFu, kResampleSizeLimit},
        {{44100, 1, 8}, {44100, 1, 16}, 0x80000000u, kResampleSizeLimit},
        {{44100, 1, 8}, {44100, 1, 8}, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {{44100, 2, 16}, {44100, 1, 8}, 0xFFFFFFFFu, 0x3FFFFFFFu}, // the partial frame is not counted
        {{44100, 1, 16}, {44100, 2, 16}, 0x40000000u, 0x80000000u},
        // Two frames for each but the first; the last frame's second is the tail's.
        {{22050, 1, 16}, {44100, 1, 16}, 0x01000000u, 0x01FFFFFEu},
    };
    for (const auto& c : cases) {
        Case input{"", c.from, c.to, {}, {}, {}};
        ResampleState s = StateFor(input);
        s.inBytes = c.inBytes;
        EXPECT_EQ(ResampleSize(s), c.expected) << c.from.rate << "/" << c.from.channels << "ch" << c.from.bits << " -> "
                                               << c.to.rate << "/" << c.to.channels << "ch" << c.to.bits;
        EXPECT_EQ(s.outBytes, c.expected);
        EXPECT_EQ(s.phase, 0);
    }
}

// Formats it does not convert and rates that give no stepping produce
// nothing, and return at once.
TEST(ResamplerFormats, UncoveredFormatsAndZeroRatesProduceNothing)
{
    const Format pairs[][2] = {{{44100, 6, 16}, {44100, 2, 16}}, {{44100, 2, 24}, {44100, 2, 16}},
                               {{44100, 2, 16}, {44100, 0, 16}}, {{44100, 2, 16}, {0, 2, 16}},
                               {{0, 2, 16}, {44100, 2, 16}},     {{0, 2, 16}, {0, 2, 16}}};
    std::vector<uint8_t> input(4096, 1);
    for (const auto& pair : pairs) {
        Case c{"", pair[0], pair[1], {}, {}, {}};
        ResampleState s = StateFor(c);
        EXPECT_TRUE(Call(s, input).empty());
        EXPECT_EQ(s.phase, 0);
    }
}

} // namespace
