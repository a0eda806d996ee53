// WMA to WAV through the exported API, against ffmpeg decoding the same
// files: both WMA versions, mono and stereo, 22050 to 48000 Hz.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ConvertToWav.h"
#include "TestSupport.h"
#include "WmaFixtures.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

// The longest WMA frame: the two decodes may differ by at most this much.
constexpr long kWmaFrame = 2048;

// One ffmpeg encode to make and read back. The codec is ffmpeg's encoder name and goes into the
// command line as it stands, so {"wmav2", 44100, 2, 128} asks for "-c:a wmav2 -b:a 128k".
struct WmaCase {
    const char* codec;
    int rate;
    int channels;
    int kbps;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The bitrate is
// left out; codec, rate and channels already tell the listed cases apart.
void PrintTo(const WmaCase& c, std::ostream* os) { *os << c.codec << "_" << c.rate << "_" << c.channels; }

// Two seconds of tones and a sweep in the case's codec, made by ffmpeg.
std::string CaseFile(const ts::TempDir& dir, const WmaCase& c)
{
    std::string path = dir / "in.wma";
    // EXPECT, because ASSERT cannot return from a function with a result; the path comes back even
    // when the encode failed.
    EXPECT_TRUE(ts::MakeWma(path, ts::ToneInput(c.rate, c.channels, 2),
                            std::string("-c:a ") + c.codec + " -b:a " + std::to_string(c.kbps) + "k"));
    return path;
}

class WmaToWav : public testing::TestWithParam<WmaCase> {};

TEST_P(WmaToWav, MatchesFfmpegsDecodeOfTheSameFile)
{
    const WmaCase& c = GetParam();
    ts::TempDir dir;
    std::string source = CaseFile(dir, c);
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
    // The frame counts below divide both decodes by the case's channels, so a reference in another
    // format must stop the test here.
    ASSERT_EQ(reference.rate, c.rate);
    ASSERT_EQ(reference.channels, c.channels);

    SonomillSourceInfo info{};
    EXPECT_EQ(GetSourceInfo(ts::Utf16(source).c_str(), &info), 0);
    EXPECT_EQ(info.channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(info.sampleRate, static_cast<uint32_t>(c.rate));

    // Asking for the source's own rate and channels keeps resampling and mixing out of the
    // comparison.
    ASSERT_EQ(ts::ConvertToWav(source, dir / "out.wav", c.rate, c.channels), 0) << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.channels, c.channels);
    // Samples are interleaved; signed counts let the difference go below zero.
    long ourFrames = static_cast<long>(ours.samples.size()) / c.channels;
    long theirFrames = static_cast<long>(reference.samples.size()) / c.channels;
    EXPECT_LE(std::labs(ourFrames - theirFrames), kWmaFrame) << ourFrames << " against " << theirFrames;
    // 60 dB leaves an error of about a thousandth of the signal's amplitude.
    EXPECT_GT(ts::SnrDb(reference, ours), 60.0);
    EXPECT_TRUE(dir.Trash().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WmaToWav,
                         testing::Values(WmaCase{"wmav2", 44100, 2, 128}, WmaCase{"wmav2", 48000, 2, 96},
                                         WmaCase{"wmav2", 22050, 1, 32}, WmaCase{"wmav2", 32000, 1, 48},
                                         WmaCase{"wmav1", 44100, 2, 128}, WmaCase{"wmav1", 22050, 2, 48},
                                         WmaCase{"wmav1", 48000, 1, 64}));

TEST(WmaToWav, OtherRateAndChannelsAreConverted)
{
    ts::TempDir dir;
    std::string source = CaseFile(dir, WmaCase{"wmav2", 44100, 2, 128});
    ASSERT_EQ(ts::ConvertToWav(source, dir / "out.wav", 22050, 1), 0) << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.rate, 22050);
    EXPECT_EQ(ours.channels, 1);
    // Mono, so samples are frames: 44100 expected, 42052 to 46148 accepted. At half the rate, 2048
    // output frames span two of the longest source frames.
    EXPECT_NEAR(static_cast<double>(ours.samples.size()), 2.0 * 22050, 2048);
}

} // namespace
