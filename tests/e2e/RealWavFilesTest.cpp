// Realistic WAV files as ffmpeg and sox write them, made at run time: each
// either converts like ffmpeg decodes it (rate, channels, length, content)
// with a probe duration that agrees with the decoded length, or fails with
// its reason and leaves no destination.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ConvertToWav.h"
#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

struct RealCase {
    std::string name;
    std::string make;   // shell command; {in} is a 2 s stereo 44.1 kHz 16-bit signal, {out} the file made
    int frameSlack;     // frames our length may differ from ffmpeg's
    bool exact;         // lossless: sample-exact against ffmpeg's s16 decode
    const char* reason; // non-null: the conversion must fail with this in its text
    // Milliseconds the probe's duration may differ from the decoded length:
    // the fact chunk excludes the padding of the last ADPCM block, which
    // decoders give; MPEG in WAV (which ffmpeg writes with a byte rate of 0)
    // is counted in whole blocks of 1152 frames, 26 ms. Negative: the probe
    // reports no duration.
    double durationSlackMs = 2;
};

const RealCase kCases[] = {
    // MPEG layer 3 with nBlockAlign 1152 and data ending inside a block.
    {"ShortMp3InWav", "ffmpeg -v error -i {in} -t 0.13 -c:a libmp3lame -f wav {out}", 0, false, nullptr, 27},
    {"Mp3InWav", "ffmpeg -v error -i {in} -c:a libmp3lame -f wav {out}", 0, false, nullptr, 27},
    {"ImaAdpcmFfmpeg", "ffmpeg -v error -i {in} -c:a adpcm_ima_wav {out}", 0, false, nullptr},
    {"ShortImaAdpcmSox", "sox {in} -r 8000 -c 1 -e ima-adpcm {out} trim 0 0.12", 0, false, nullptr, 64},
    {"MsAdpcmFfmpeg", "ffmpeg -v error -i {in} -t 0.5 -c:a adpcm_ms {out}", 0, false, nullptr},
    {"Gsm", "sox {in} -r 8000 -c 1 -e gsm-full-rate {out}", 0, false, nullptr},
    {"Rf64Pcm16", "ffmpeg -v error -i {in} -rf64 always {out}", 0, true, nullptr},
    {"Rf64Pcm32", "ffmpeg -v error -i {in} -c:a pcm_s32le -rf64 always {out}", 0, true, nullptr},
    {"Float64", "ffmpeg -v error -i {in} -c:a pcm_f64le {out}", 0, true, nullptr},
    {"Pcm32", "ffmpeg -v error -i {in} -c:a pcm_s32le {out}", 0, true, nullptr},
    {"Pcm24", "ffmpeg -v error -i {in} -c:a pcm_s24le {out}", 0, true, nullptr},
    {"Pcm8", "ffmpeg -v error -i {in} -c:a pcm_u8 {out}", 0, true, nullptr},
    {"Extensible51Float64",
     "ffmpeg -v error -i {in} -af 'pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1' -c:a pcm_f64le {out}", 0, true, nullptr},
    {"Extensible51Pcm32",
     "ffmpeg -v error -i {in} -af 'pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1' -c:a pcm_s32le {out}", 0, true, nullptr},
    {"BigEndianRifx", "sox {in} -B {out}", 0, false, "big-endian RIFX WAV files are not supported"},
};

class RealWavFile : public testing::TestWithParam<RealCase> {
protected:
    int32_t Convert(const std::string& source, const std::string& destination, const ts::Pcm& like)
    {
        return ts::ConvertToWav(source, destination, like.rate, like.channels);
    }
    ts::TempDir dir;
};

TEST_P(RealWavFile, ConvertsLikeFfmpegOrFailsWithItsReason)
{
    const RealCase& c = GetParam();
    std::string base = dir / "base.wav";
    ts::WriteWav16(base, 44100, 2, ts::TestSignal(44100, 2, 88200));
    std::string source = dir / "in.wav";
    ASSERT_EQ(ts::Run(ts::Expand(c.make, base, source)), 0) << c.make;
    std::string out = dir / "out.wav";

    if (c.reason) {
        ts::Pcm like{44100, 2, 16, {}};
        EXPECT_EQ(Convert(source, out, like), -1);
        EXPECT_NE(std::string(GetLastErrorText()).find(c.reason), std::string::npos) << GetLastErrorText();
        EXPECT_FALSE(ts::FileExists(out));
        EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
        return;
    }
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
    ASSERT_EQ(Convert(source, out, reference), 0) << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(out, ours));
    EXPECT_EQ(ours.rate, reference.rate);
    EXPECT_EQ(ours.channels, reference.channels);
    long ourFrames = static_cast<long>(ours.samples.size()) / ours.channels;
    long theirFrames = static_cast<long>(reference.samples.size()) / reference.channels;
    EXPECT_LE(std::labs(ourFrames - theirFrames), c.frameSlack) << "ours " << ourFrames << " ffmpeg " << theirFrames;
    if (c.exact)
        EXPECT_TRUE(ours.samples == reference.samples) << "not sample-exact";
    else
        EXPECT_GT(ts::SnrDb(reference, ours), 60.0);

    // The probe's duration is the decoded length.
    SonomillSourceInfo info{};
    ASSERT_EQ(GetSourceInfo(ts::Utf16(source).c_str(), &info), 0);
    double decodedMs = 1000.0 * static_cast<double>(theirFrames) / reference.rate;
    if (c.durationSlackMs < 0)
        EXPECT_EQ(info.durationMs, -1);
    else
        EXPECT_NEAR(static_cast<double>(info.durationMs), decodedMs, c.durationSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Tools, RealWavFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RealCase>& info) { return info.param.name; });

} // namespace
