/*
 * Feeds synthetic PCM streams through SoxrResampler and checks length, timing, channel mixing and
 * sample widths of what comes out. The Resample helper drives nearly all of it: it creates a fresh
 * resampler, hands over the input in pieces of chosen sizes, calls Finish once at the end and
 * returns the collected bytes. Since no resampler is shared between runs, two results can be
 * compared directly. Two tests run for every rate and format pair in kPairs; the others pin down
 * the mixing rules and the formats that Create refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/StreamBuffer.h"
#include "decode/SoxrResampler.h"

using sonomill::ResampleState;
using sonomill::SoxrResampler;
using sonomill::StreamBuffer;

namespace {

struct Format {
    uint32_t rate, channels, bits;
};

ResampleState Formats(Format from, Format to)
{
    ResampleState s;
    s.srcRate = from.rate;
    s.srcChannels = from.channels;
    s.srcBits = from.bits;
    s.dstRate = to.rate;
    s.dstChannels = to.channels;
    s.dstBits = to.bits;
    return s;
}

// Bytes in one frame, that is, one sample for every channel: 2 channels of 16 bits give 4.
uint32_t FrameBytes(Format f) { return f.channels * f.bits / 8; }

// A sweep with a different phase per channel, as raw bytes of `format`.
std::vector<uint8_t> Signal(Format format, size_t frames)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < format.channels; ++c) {
            double t = static_cast<double>(i) / format.rate;
            // The frequency rises with time: the phase 200t + 2000t² has the slope 200 + 4000t Hz.
            // Adding the channel number as an angle makes the channels differ, so swapped or
            // merged channels change the bytes. The peak is 0.6 * 32767, about 19660.
            double v = 0.6 * std::sin(2 * M_PI * (200 + 2000 * t) * t + c);
            int s = static_cast<int>(std::lround(v * 32767));
            if (format.bits == 16) {
                bytes.push_back(static_cast<uint8_t>(s));
                bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            } else {
                // 8-bit PCM is unsigned with silence at 128, so the peaks of about 19660 become 76
                // + 128 = 204 and 52.
                bytes.push_back(static_cast<uint8_t>(s / 256 + 128));
            }
        }
    return bytes;
}

// The whole stream through a resampler, cut into calls of the given byte
// counts (cycled; a call may end inside a frame, whose bytes the caller keeps
// for the next call, as PcmStage does).
std::vector<uint8_t> Resample(const ResampleState& formats, const std::vector<uint8_t>& input,
                              const std::vector<size_t>& cuts)
{
    auto resampler = SoxrResampler::Create(formats);
    EXPECT_TRUE(resampler);
    // The fatal assertions of the test library need a function returning void, so this one records
    // the failure and then leaves by hand before the null pointer is used.
    if (!resampler)
        return {};
    const uint32_t frameBytes = formats.srcChannels * formats.srcBits / 8;
    StreamBuffer out;
    std::vector<uint8_t> pending;
    size_t at = 0, cut = 0;
    while (at < input.size()) {
        // The cut sizes repeat from the start when they run out, and the last piece is shortened
        // to what is left. The list must not be empty, and it needs a nonzero size for the loop to
        // end.
        size_t n = std::min(cuts[cut++ % cuts.size()], input.size() - at);
        pending.insert(pending.end(), input.begin() + at, input.begin() + at + n);
        at += n;
        EXPECT_EQ(resampler->Convert(pending.data(), static_cast<uint32_t>(pending.size()), out), 0);
        // Convert uses up whole frames only, so just those are dropped. With 4-byte frames and 10
        // bytes pending, 8 go and 2 wait to be joined by the next piece.
        pending.erase(pending.begin(), pending.begin() + pending.size() / frameBytes * frameBytes);
    }
    // Must come after the last Convert: the output still held back at the end of the stream
    // arrives here, and the exact length checks count it.
    EXPECT_EQ(resampler->Finish(out), 0);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Length());
}

struct PairCase {
    const char* name;
    Format from, to;
};

// Covers both directions, both sample widths and both changes of channel count. The names become
// part of the test names, so they must be unique and free of spaces and punctuation.
const PairCase kPairs[] = {
    {"Down44To22Stereo16", {44100, 2, 16}, {22050, 2, 16}},
    {"Up22To44Mono16", {22050, 1, 16}, {44100, 1, 16}},
    {"Down48To44Stereo16", {48000, 2, 16}, {44100, 2, 16}},
    {"Down44To8StereoToMono8", {44100, 2, 16}, {8000, 1, 8}},
    {"Up11To48Mono8ToStereo16", {11025, 1, 8}, {48000, 2, 16}},
    {"Up44To48Stereo8ToStereo16", {44100, 2, 8}, {48000, 2, 16}},
};

class SoxrPairs : public testing::TestWithParam<PairCase> {};

// However the stream is cut, the bytes are the same, and there are exactly
// ceil(N * dstRate / srcRate) frames of them (as ResampleState gives).
TEST_P(SoxrPairs, OutputIsExactInLengthAndIndependentOfTheCuts)
{
    const PairCase& c = GetParam();
    const ResampleState formats = Formats(c.from, c.to);
    // Includes an empty stream, a single frame, and lengths that do not divide evenly at the new
    // rate.
    for (size_t frames : {0, 1, 7, 4410, 44101}) {
        SCOPED_TRACE(frames);
        const std::vector<uint8_t> input = Signal(c.from, frames);
        // One cut larger than the input delivers everything in a single call, which is the
        // reference for the cut-up runs below.
        const std::vector<uint8_t> whole = Resample(formats, input, {input.size() + 1});
        // Adding the divisor less one rounds the division up. For 7 frames from 44100 to 22050:
        // (154350 + 44099) / 44100 = 4, the ceiling of 3.5. No frames give 0.
        const uint64_t expected = (frames * uint64_t{c.to.rate} + c.from.rate - 1) / c.from.rate;
        EXPECT_EQ(whole.size(), expected * FrameBytes(c.to));
        // Seeding with the frame count makes the random cuts the same on each run, so a failure
        // can be repeated.
        std::mt19937 random(static_cast<uint32_t>(frames));
        std::vector<size_t> cuts;
        for (int i = 0; i < 50; ++i)
            cuts.push_back(std::uniform_int_distribution<size_t>(1, 5000)(random));
        // Cuts of 1 and 3 bytes often end inside a frame or even a sample, which exercises the
        // bytes carried over between calls.
        for (const auto& pattern : std::vector<std::vector<size_t>>{{1}, {3}, {10240}, cuts}) {
            SCOPED_TRACE(pattern.size());
            EXPECT_TRUE(Resample(formats, input, pattern) == whole);
        }
    }
}

// An impulse comes out where its time lands at the new rate: no lag.
TEST_P(SoxrPairs, ImpulseIsNotDelayed)
{
    const PairCase& c = GetParam();
    const size_t frames = c.from.rate / 2, at = c.from.rate / 4;
    // The background has to be silence in the source's own width: 128 for unsigned 8-bit samples,
    // 0 for 16-bit ones.
    std::vector<uint8_t> input(frames * FrameBytes(c.from), c.from.bits == 8 ? 128 : 0);
    for (uint32_t ch = 0; ch < c.from.channels; ++ch) {
        uint8_t* p = input.data() + at * FrameBytes(c.from) + ch * c.from.bits / 8;
        // Both widths get the same height: the high byte 0x60 makes 0x6000 = 24576, and (0xE0 -
        // 128) * 256 is 24576 too.
        if (c.from.bits == 16)
            p[1] = 0x60;
        else
            p[0] = 0xE0;
    }
    const std::vector<uint8_t> output = Resample(Formats(c.from, c.to), input, {4096});
    const uint32_t step = c.to.bits / 8, frameBytes = FrameBytes(c.to);
    size_t peak = 0;
    int peakValue = 0;
    // Steps by whole frames, so only the first channel is searched. 8-bit values are scaled up to
    // the 16-bit range, and of equal peaks the first is kept.
    for (size_t i = 0; i + step <= output.size(); i += frameBytes) {
        int v = step == 2 ? static_cast<int16_t>(output[i] | (output[i + 1] << 8)) : (output[i] - 128) * 256;
        if (std::abs(v) > peakValue) {
            peakValue = std::abs(v);
            peak = i / frameBytes;
        }
    }
    // The ideal position can fall between frames: 11025 * 22050 / 44100 = 5512.5. The tolerance of
    // one frame allows for that, but not for an uncompensated filter delay.
    const double expected = static_cast<double>(at) * c.to.rate / c.from.rate;
    EXPECT_NEAR(static_cast<double>(peak), expected, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SoxrPairs, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Mixing and widths follow the library's conventions: stereo (a, -a) mixes
// to silence, a mono source is spread to two equal channels, 8-bit silence
// (128) stays 128.
TEST(SoxrResampler, ChannelsAndWidthsFollowTheLibrarysConventions)
{
    const std::vector<uint8_t> opposite = Signal({44100, 1, 16}, 4410); // left; the right is its negation
    std::vector<uint8_t> stereo;
    for (size_t i = 0; i + 1 < opposite.size(); i += 2) {
        int16_t s = static_cast<int16_t>(opposite[i] | (opposite[i + 1] << 8));
        // The negation cannot overflow, because the signal peaks near 19660 and never reaches
        // -32768.
        int16_t n = static_cast<int16_t>(-s);
        stereo.insert(stereo.end(), {opposite[i], opposite[i + 1], static_cast<uint8_t>(n),
                                     static_cast<uint8_t>(static_cast<uint16_t>(n) >> 8)});
    }
    for (uint8_t v : Resample(Formats({44100, 2, 16}, {22050, 1, 8}), stereo, {1000}))
        ASSERT_EQ(v, 128);

    const std::vector<uint8_t> spread = Resample(Formats({22050, 1, 16}, {44100, 2, 16}), opposite, {1000});
    // 4410 frames at twice the rate make 8820, with 4 bytes for each stereo frame.
    ASSERT_EQ(spread.size(), 8820u * 4);
    for (size_t i = 0; i < spread.size(); i += 4)
        ASSERT_TRUE(spread[i] == spread[i + 2] && spread[i + 1] == spread[i + 3]) << i;
    const std::vector<uint8_t> mono = Resample(Formats({22050, 1, 16}, {44100, 1, 16}), opposite, {1000});
    // A 2-byte mono sample at i belongs to the 4-byte stereo frame at 2 * i. Equality shows that
    // spreading copies the sample at full level rather than halving it.
    for (size_t i = 0; i < mono.size(); i += 2)
        ASSERT_TRUE(spread[2 * i] == mono[i] && spread[2 * i + 1] == mono[i + 1]) << i;

    const std::vector<uint8_t> silence(2000, 128);
    for (uint8_t v : Resample(Formats({48000, 1, 8}, {44100, 2, 8}), silence, {999}))
        ASSERT_EQ(v, 128);
}

// A refusal is an empty result from Create, not an error code. The last line is the counterpart:
// the same source with a supported target is accepted, so the refusals above come from the formats
// themselves.
TEST(SoxrResampler, RefusesWhatItDoesNotResample)
{
    const Format cd{44100, 2, 16};
    EXPECT_FALSE(SoxrResampler::Create(Formats(cd, cd)));                  // equal rates: ResampleState is exact
    EXPECT_FALSE(SoxrResampler::Create(Formats(cd, {22050, 2, 24})));      // widths it does not cover
    EXPECT_FALSE(SoxrResampler::Create(Formats({44100, 6, 16}, {22050, 2, 16}))); // channels
    EXPECT_FALSE(SoxrResampler::Create(Formats(cd, {0, 2, 16})));          // no rate
    EXPECT_TRUE(SoxrResampler::Create(Formats(cd, {22050, 2, 16})));
}

} // namespace
