// SONOMILL_GAPLESS through the exported API: the MP3s we write record their
// encoder delay and padding in an Info/LAME frame (CBR as VBR), and MP3
// sources lose what such a frame records, so that WAV -> MP3 -> WAV and a
// file made by the lame command come back at their source's exact length,
// as mpg123 and ffmpeg decode them. Without the flag both ways stay as they
// were: every decoded frame whole, no Info frame for CBR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../e2e/ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

struct GaplessCase {
    const char* name;
    int rate;
    int kbps; // CBR bitrate; 0: VBR at quality 4
    int channels = 2;
};

const GaplessCase kCases[] = {
    {"Cbr44100", 44100, 128},
    {"Vbr44100", 44100, 0},
    {"Cbr22050", 22050, 64},
    {"Vbr22050", 22050, 0},
    // An odd frame count in mono ends in half of the encoder's 4-byte unit.
    {"Cbr44100Mono", 44100, 64, 1},
    {"Vbr8000Mono", 8000, 0, 1},
};

// Two seconds and a piece of a frame: the last frame is never full, and
// the count is odd.
int SourceFrames(int rate) { return 2 * rate + 321; }

long Frames(const ts::Pcm& pcm) { return pcm.channels ? static_cast<long>(pcm.samples.size()) / pcm.channels : 0; }

// Samples per channel in one Layer III frame at `rate`.
int FrameSamples(int rate) { return rate >= 32000 ? 1152 : 576; }

class Gapless : public testing::TestWithParam<GaplessCase> {
protected:
    void SetUp() override
    {
        const GaplessCase& c = GetParam();
        source = {c.rate, c.channels, 16, ts::TestSignal(c.rate, c.channels, SourceFrames(c.rate))};
        ts::WriteWav16(wav, c.rate, c.channels, source.samples);
    }

    // Our MP3 of the source, written with `flags`.
    void Encode(const std::string& mp3, uint32_t flags)
    {
        const GaplessCase& c = GetParam();
        ch::Job job(wav, mp3, Kind::Mp3, flags);
        job.job.outputFormat.nSamplesPerSec = static_cast<uint32_t>(c.rate);
        if (c.channels == 1)
            job.job.mp3Mode = job.job.outputFormat.nChannels = SONOMILL_MP3_MONO;
        job.job.bitrate = c.kbps;
        if (c.kbps == 0) {
            job.job.vbrEnabled = 1;
            job.job.vbrMinBitrate = 32;
            job.job.vbrMaxBitrate = 256;
            job.job.vbrQuality = 4;
        }
        ASSERT_EQ(job.Convert(), 0) << GetLastErrorText();
    }

    // `mp3` decoded through the API with `flags`.
    void Decode(const std::string& mp3, uint32_t flags, ts::Pcm& out)
    {
        std::string back = dir / "back.wav";
        ch::Job job(mp3, back, Kind::Wav, flags);
        job.job.outputFormat.nSamplesPerSec = static_cast<uint32_t>(GetParam().rate);
        job.job.outputFormat.nChannels = static_cast<uint16_t>(GetParam().channels);
        ASSERT_EQ(job.Convert(), 0) << GetLastErrorText();
        ASSERT_TRUE(ts::ReadWav(back, out));
        EXPECT_EQ(out.rate, GetParam().rate);
        EXPECT_EQ(out.channels, GetParam().channels);
    }

    // Decoded with the flag: exactly the source's frames, the very samples
    // mpg123's gapless decoding gives, aligned with the source; ffmpeg trims
    // what the LAME tag records as well.
    void ExpectGapless(const std::string& mp3)
    {
        ts::Pcm ffmpeg;
        ASSERT_TRUE(ts::DecodeWithFfmpeg(mp3, ffmpeg));
        EXPECT_EQ(Frames(ffmpeg), SourceFrames(GetParam().rate));
        ts::Pcm ours;
        Decode(mp3, SONOMILL_GAPLESS, ours);
        EXPECT_EQ(Frames(ours), SourceFrames(GetParam().rate));
        ts::Pcm mpg123;
        ASSERT_TRUE(ts::DecodeWithMpg123(mp3, mpg123, "--gapless"));
        EXPECT_EQ(Frames(mpg123), SourceFrames(GetParam().rate));
        EXPECT_TRUE(ours.samples == mpg123.samples) << "not what mpg123 decodes";
        EXPECT_GT(ts::SnrDb(source, ours, 0), 8.0) << "the trimmed audio is not aligned with the source";
    }

    // Decoded without the flag: every frame whole, as mpg123 --no-gapless
    // decodes it.
    void ExpectUntrimmed(const std::string& mp3)
    {
        ts::Pcm ours;
        Decode(mp3, 0, ours);
        ts::Pcm mpg123;
        ASSERT_TRUE(ts::DecodeWithMpg123(mp3, mpg123));
        EXPECT_EQ(Frames(ours), Frames(mpg123));
        EXPECT_EQ(Frames(ours) % FrameSamples(GetParam().rate), 0);
        EXPECT_GT(Frames(ours), SourceFrames(GetParam().rate));
    }

    ts::TempDir dir;
    std::string wav = dir / "in.wav";
    ts::Pcm source;
};

// ffprobe's warnings (stderr) and the format's duration in seconds.
std::string ProbeDuration(const std::string& mp3, double* seconds)
{
    std::string out;
    ts::Run("ffprobe -v warning -show_entries format=duration -of csv=p=0 " + ts::Quote(mp3) + " 2>&1", &out);
    size_t line = out.rfind('\n', out.size() > 1 ? out.size() - 2 : 0);
    *seconds = std::atof(out.c_str() + (line == std::string::npos ? 0 : line + 1));
    return out;
}

bool StartsWithInfoFrame(const std::string& mp3)
{
    auto bytes = ts::ReadFile(mp3);
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 200));
    return head.find("Info") != std::string::npos || head.find("Xing") != std::string::npos;
}

TEST_P(Gapless, RoundTripKeepsTheExactFrameCount)
{
    const GaplessCase& c = GetParam();
    std::string mp3 = dir / "out.mp3";
    Encode(mp3, SONOMILL_GAPLESS);
    EXPECT_TRUE(StartsWithInfoFrame(mp3));

    // The length comes from the Info frame, not from the bitrate: the whole
    // frames, with lame's delay and padding (under 2304 samples).
    double seconds = 0;
    std::string said = ProbeDuration(mp3, &seconds);
    EXPECT_EQ(said.find("Estimating duration"), std::string::npos) << said;
    double sourceSeconds = static_cast<double>(SourceFrames(c.rate)) / c.rate;
    EXPECT_GE(seconds, sourceSeconds);
    EXPECT_LE(seconds, sourceSeconds + 2304.0 / c.rate) << said;
    ExpectGapless(mp3);
}

TEST_P(Gapless, WithoutTheFlagNothingChanges)
{
    const GaplessCase& c = GetParam();
    std::string mp3 = dir / "out.mp3";
    Encode(mp3, 0);
    // VBR files had their Xing frame all along; CBR files get none.
    EXPECT_EQ(StartsWithInfoFrame(mp3), c.kbps == 0);
    double seconds = 0;
    std::string said = ProbeDuration(mp3, &seconds);
    EXPECT_EQ(said.find("Estimating duration") != std::string::npos, c.kbps != 0) << said;
    ExpectUntrimmed(mp3);
}

TEST_P(Gapless, LameMadeMp3DecodesToItsSourceLength)
{
    const GaplessCase& c = GetParam();
    std::string mp3 = dir / "lame.mp3";
    std::string options = c.kbps ? "-b " + std::to_string(c.kbps) : std::string("-V 4");
    ASSERT_EQ(ts::Run("lame --quiet " + options + " " + ts::Quote(wav) + " " + ts::Quote(mp3)), 0);
    ExpectGapless(mp3);
    ExpectUntrimmed(mp3);
}

TEST(GaplessCommand, IsOnUnlessTurnedOff)
{
    ts::TempDir dir;
    const int frames = SourceFrames(44100);
    ts::WriteWav16(dir / "in.wav", 44100, 2, ts::TestSignal(44100, 2, frames));
    const std::string command = ts::Quote(ts::BinDir() + "sonomill") + " convert -q ";
    struct Way {
        const char* option;
        bool exact;
    } ways[] = {{"", true}, {"--no-gapless ", false}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.option);
        std::string mp3 = dir / (std::string(way.exact ? "g" : "n") + ".mp3");
        std::string back = dir / (std::string(way.exact ? "g" : "n") + ".wav");
        ASSERT_EQ(ts::Run(command + way.option + ts::Quote(dir / "in.wav") + " " + ts::Quote(mp3)), 0);
        EXPECT_EQ(StartsWithInfoFrame(mp3), way.exact);
        ASSERT_EQ(ts::Run(command + way.option + ts::Quote(mp3) + " " + ts::Quote(back)), 0);
        ts::Pcm decoded;
        ASSERT_TRUE(ts::ReadWav(back, decoded));
        EXPECT_EQ(Frames(decoded) == frames, way.exact) << Frames(decoded);
    }
}

INSTANTIATE_TEST_SUITE_P(Mp3, Gapless, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
