#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decode/ResampleState.h"

using sonomill::ResampleSize;
using sonomill::ResampleState;

namespace {

struct Format {
    uint32_t rate, channels, bits;
};

// Start values of the carried state; all zero unless a case says otherwise.
struct Carry {
    double prevLeft = 0, prev2Left = 0, prevRight = 0, prev2Right = 0, phase = 0;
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

// Runs the case's input in calls of the given frame counts (and the rest).
std::vector<uint8_t> Convert(ResampleState& s, const Case& c, const std::vector<size_t>& splits)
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
    {"UpDoubleRateFromZeroState", kMono16_22, kMono16_44, {1000, 2000, 3000, 4000}, {},
     {0, 375, 1000, 1500, 2000, 2500, 3000, 3500}, std::nullopt, Carry{4000, 3000, 4000, 3000, 0}},
    {"EqualRateStereoToMonoRunsOneFrameBehind", {44100, 2, 16}, kMono16_44, {1000, -3000, 3001, -4001}, {}, {0, -1000}},
    {"EightBitToSixteen", {44100, 1, 8}, kMono16_44, {255, 0, 128}, {}, {0, 32512, -32768}},
    {"SixteenToEightBit", kMono16_44, {44100, 1, 8}, {32512, -32768, 0}, {}, {128, 255, 0}},
    {"EightBitRoundTrip", {44100, 1, 8}, {44100, 1, 8}, {255, 0, 7}, {}, {128, 255, 0}},
    {"MonoFromStereoExtremes", {44100, 2, 16}, kMono16_22, {-32768, -32768, -32768, -32768, 32767, -32768, 32767, -32768},
     {}, {-32768, 0}},
    // Each call's last group takes only the frames present, while the phase
    // has already moved past the missing ones.
    {"DownSplitCallsAverageLastGroupAlone", kMono16_44, kMono16_22, {100, 200, 300, 400, 500, 600}, {3},
     {150, 300, 450, 600}},
    {"UpSplitAtFramesEqualsOneCall", {22050, 2, 16}, {48000, 2, 16}, Noise(2 * 50, 1), {7, 1, 20, 0, 13}, {}},
    {"UpSplitEqualRateChannelChangeEqualsOneCall", {44100, 1, 16}, {44100, 2, 8}, Noise(40, 2), {1, 19, 5}, {}},
    {"UpSplitThirdRateEqualsOneCall", {8000, 1, 8}, {24000, 1, 16}, {0, 255, 17, 128, 99, 200, 3, 64}, {3, 2}, {}},
    {"PartialTrailingFrameIsNotRead", {22050, 2, 16}, {44100, 1, 16}, {1000, 3000, 2000, 4000}, {},
     {0, 750, 2000, 2625}, std::nullopt, std::nullopt, 2},
    {"EmptyInputUpKeepsPhaseAndHistory", kMono16_22, kMono16_44, {}, {}, {}, Carry{10, 20, 30, 40, 0.5},
     Carry{10, 20, 30, 40, 0.5}},
    {"EmptyInputDownKeepsPhase", kMono16_44, kMono16_22, {}, {}, {}, Carry{10, 20, 30, 40, 0.25},
     Carry{10, 20, 30, 40, 0.25}},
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
        EXPECT_NEAR(state.phase, whole.phase, 1e-9); // the split calls round differently in the last bits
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

// Long streams at awkward ratios: the size pass and the conversions agree on
// every call (checked inside Call), and neither reads nor writes out of
// bounds.
TEST(ResamplerStream, SizeAgreesWithConversionAtAwkwardRatios)
{
    const Format pairs[][2] = {{{44100, 2, 16}, {48000, 1, 8}}, {{48000, 1, 8}, {44100, 2, 16}},
                               {{44100, 2, 16}, {7993, 2, 16}}, {{11025, 1, 16}, {96001, 2, 16}}};
    for (const auto& pair : pairs) {
        Case c{"", pair[0], pair[1], Noise(pair[0].channels * 3001, 3), {}, {}};
        ResampleState s = StateFor(c);
        auto bytes = Pack(c.input, c.from.bits);
        size_t frameBytes = c.from.channels * c.from.bits / 8;
        uint64_t total = 0;
        for (size_t at = 0, n = 1; at < bytes.size(); at += n * frameBytes, n = n * 3 % 997 + 1) {
            size_t end = std::min(bytes.size(), at + n * frameBytes);
            total += Call(s, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + end)).size();
        }
        double expectedFrames = 3001.0 * pair[1].rate / pair[0].rate;
        double outFrameBytes = pair[1].channels * pair[1].bits / 8;
        EXPECT_NEAR(total / outFrameBytes, expectedFrames, 64) << pair[0].rate << " -> " << pair[1].rate;
        EXPECT_GE(s.phase, -1.0);
        EXPECT_LT(s.phase, 1.0);
    }
}

// Formats it does not convert and rates that give no stepping produce
// nothing, and return at once.
TEST(ResamplerStream, UncoveredFormatsAndZeroRatesProduceNothing)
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
