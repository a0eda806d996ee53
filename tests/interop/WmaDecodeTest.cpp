// WMA to WAV through the exported API, against ffmpeg decoding the same
// files: both WMA versions, mono and stereo, 22050 to 48000 Hz.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

// The longest WMA frame: the two decodes may differ by at most this much.
constexpr long kWmaFrame = 2048;

struct WmaCase {
    const char* codec;
    int rate;
    int channels;
    int kbps;
};

void PrintTo(const WmaCase& c, std::ostream* os) { *os << c.codec << "_" << c.rate << "_" << c.channels; }

// Two seconds of tones and a sweep, made by ffmpeg.
std::string MakeWma(const ts::TempDir& dir, const WmaCase& c)
{
    std::string path = dir / "in.wma";
    std::string tones = c.channels == 1 ? "0.4*sin(440*2*PI*t)+0.2*sin(2000*PI*t*t)"
                                        : "0.4*sin(440*2*PI*t)+0.2*sin(2000*PI*t*t)|0.5*sin(660*2*PI*t)";
    EXPECT_EQ(ts::Run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=" + tones + ":s=" + std::to_string(c.rate) +
                      ":d=2\" -c:a " + c.codec + " -b:a " + std::to_string(c.kbps) + "k " + ts::Quote(path)),
              0);
    return path;
}

int32_t ConvertToWav(const std::string& source, const std::string& destination, int rate, int channels)
{
    auto src = ts::Utf16(source);
    auto dst = ts::Utf16(destination);
    ConvertJob job{};
    job.sourcePath = src.c_str();
    job.destinationPath = dst.c_str();
    job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
    job.outputFormat.nChannels = static_cast<uint16_t>(channels);
    job.outputFormat.nSamplesPerSec = static_cast<uint32_t>(rate);
    job.outputFormat.wBitsPerSample = 16;
    return ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str());
}

class WmaToWav : public testing::TestWithParam<WmaCase> {};

TEST_P(WmaToWav, MatchesFfmpegsDecodeOfTheSameFile)
{
    const WmaCase& c = GetParam();
    ts::TempDir dir;
    std::string source = MakeWma(dir, c);
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
    ASSERT_EQ(reference.rate, c.rate);
    ASSERT_EQ(reference.channels, c.channels);

    SonomillSourceInfo info{};
    EXPECT_EQ(GetSourceInfo(ts::Utf16(source).c_str(), &info), 0);
    EXPECT_EQ(info.channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(info.sampleRate, static_cast<uint32_t>(c.rate));

    ASSERT_EQ(ConvertToWav(source, dir / "out.wav", c.rate, c.channels), 0) << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.channels, c.channels);
    long ourFrames = static_cast<long>(ours.samples.size()) / c.channels;
    long theirFrames = static_cast<long>(reference.samples.size()) / c.channels;
    EXPECT_LE(std::labs(ourFrames - theirFrames), kWmaFrame) << ourFrames << " against " << theirFrames;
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
    std::string source = MakeWma(dir, WmaCase{"wmav2", 44100, 2, 128});
    ASSERT_EQ(ConvertToWav(source, dir / "out.wav", 22050, 1), 0) << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.rate, 22050);
    EXPECT_EQ(ours.channels, 1);
    EXPECT_NEAR(static_cast<double>(ours.samples.size()), 2.0 * 22050, 2048);
}

} // namespace
