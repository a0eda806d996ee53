// MP3 to WAV through the exported API, against mpg123 (and ffprobe, sox)
// reading the same files: what lame and ffmpeg write, tags, junk, cut-off
// ends, other output rates, and files that are no MP3 at all.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ConvertToWav.h"
#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// A function that returns a value cannot use ASSERT, so a failed decode is recorded here but the
// test runs on with whatever pcm holds. Callers that divide by its channels or rely on its length
// depend on the decode having worked.
ts::Pcm Mpg123Decode(const std::string& path)
{
    ts::Pcm pcm;
    EXPECT_TRUE(ts::DecodeWithMpg123(path, pcm));
    return pcm;
}


class Mp3ToWav : public testing::TestWithParam<ts::Mp3Fixture> {};

TEST_P(Mp3ToWav, MatchesMpg123AtTheSourcesRateAndChannels)
{
    ts::TempDir dir;
    std::string source = dir / "in.mp3";
    ts::WriteFile(source, ts::ReadFile(ts::FixturePath(GetParam().file)));
    ts::Pcm reference = Mpg123Decode(source);
    ASSERT_FALSE(reference.samples.empty());

    // Asking for the reference's own rate and channels keeps resampling and mixing out of the
    // comparison, which the 90 dB bound below depends on.
    ASSERT_EQ(ts::ConvertToWav(source, dir / "out.wav", reference.rate, static_cast<uint16_t>(reference.channels)), 0);
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.rate, reference.rate);
    EXPECT_EQ(ours.channels, reference.channels);
    EXPECT_EQ(ours.bits, 16);
    // Samples are interleaved, so one MPEG frame of slack is counted in values over all channels:
    // 1152 samples in stereo allow a difference of 2304 either way.
    long long frame = static_cast<long long>(GetParam().samplesPerFrame) * reference.channels;
    EXPECT_NEAR(static_cast<long long>(ours.samples.size()), static_cast<long long>(reference.samples.size()), frame);
    // At 90 dB the error is about 1/31600 of the signal's amplitude: a signal of rms 8000 leaves
    // an error of rms 0.25, less than one 16-bit step.
    EXPECT_GT(ts::SnrDb(reference, ours), 90.0);
    // ffprobe agrees with the header.
    std::string probe;
    ts::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                ts::Quote(dir / "out.wav"),
            &probe);
    EXPECT_EQ(probe, "pcm_s16le," + std::to_string(reference.rate) + "," + std::to_string(reference.channels) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp3ToWav,
                         testing::ValuesIn(ts::kMp3Fixtures), ts::Mp3FixtureName);

TEST(Mp3Decode, ToAnotherRateAndChannelCount)
{
    // The rows cover a lower rate, a higher rate together with a mix to mono, and a higher rate
    // together with mono doubled to stereo.
    struct {
        const char* file;
        uint32_t rate;
        uint16_t channels;
    } cases[] = {
        {"mp3/cbr_stereo_44100.mp3", 22050, 2},
        {"mp3/cbr_stereo_44100.mp3", 48000, 1},
        {"mp3/mono_mpeg2_22050.mp3", 44100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.rate) + "/" + std::to_string(c.channels));
        ts::TempDir dir;
        std::string source = dir / "in.mp3";
        ts::WriteFile(source, ts::ReadFile(ts::FixturePath(c.file)));
        ts::Pcm decoded = Mpg123Decode(source);
        ts::WriteWav16(dir / "mpg123.wav", decoded.rate, decoded.channels, decoded.samples);
        // The same decode taken to the target format by sox.
        ASSERT_EQ(ts::Run("sox -q " + ts::Quote(dir / "mpg123.wav") + " -r " + std::to_string(c.rate) + " -c " +
                          std::to_string(c.channels) + " " + ts::Quote(dir / "sox.wav")),
                  0);
        ts::Pcm reference;
        ASSERT_TRUE(ts::ReadWav(dir / "sox.wav", reference));

        ASSERT_EQ(ts::ConvertToWav(source, dir / "out.wav", c.rate, c.channels), 0);
        ts::Pcm ours;
        ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
        EXPECT_EQ(ours.rate, static_cast<int>(c.rate));
        EXPECT_EQ(ours.channels, c.channels);
        // Sample counts at different rates and channel counts do not compare, so both lengths
        // become seconds. The 5 ms allowed are 240 frames at 48000 Hz, while one lost MPEG frame
        // of 1152 samples at 44100 Hz would be 26 ms.
        double seconds = static_cast<double>(decoded.samples.size()) / decoded.channels / decoded.rate;
        double ourSeconds = static_cast<double>(ours.samples.size()) / ours.channels / ours.rate;
        EXPECT_NEAR(ourSeconds, seconds, 0.005);
        // Our resampler is simpler than sox's; the audio must still be the same.
        // (about 19 dB at 22050 Hz, where it averages pairs of samples; a
        // wrong signal scores near 0).
        EXPECT_GT(ts::SnrDb(reference, ours, 4), 12.0);
    }
}

TEST(Mp3Decode, MissingSourceFailsAndTouchesNothing)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "out.wav", std::string("old destination"));
    EXPECT_EQ(ts::ConvertToWav(dir / "missing.mp3", dir / "out.wav", 44100, 2), -1);
    // The old text is 15 bytes long, so an unchanged size shows that the destination was neither
    // emptied nor replaced by a WAV header.
    EXPECT_EQ(ts::FileSize(dir / "out.wav"), 15);
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    EXPECT_NE(std::string(GetLastErrorText()).find("missing.mp3"), std::string::npos);
}

TEST(Mp3Decode, RandomAndCutFilesGiveAFailureOrAShortOutput)
{
    ts::TempDir dir;
    // The fixed seed gives the same noise on every run, so a failing index can be reproduced.
    std::mt19937 random(7);
    std::vector<Bytes> files; // no MP3 first, then the beginnings of a good one
    Bytes noise(30000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    files.push_back(noise);
    files.push_back(Bytes(noise.begin(), noise.begin() + 2));
    files.push_back(Bytes());
    Bytes good = ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    // Three files are in the list here, so firstCut is 4. Index 3, the 2-byte beginning, is too
    // short for a 4-byte frame header and stays out of the length check; indices 4 to 6 take part.
    // Another cut placed ahead of the 500-byte one would shift this.
    size_t firstCut = files.size() + 1;
    for (size_t cut : {size_t(2), size_t(500), size_t(5000), good.size() / 2})
        files.emplace_back(good.begin(), good.begin() + cut);
    // The fixture is decoded in its own format, so its sample count compares with the outputs
    // below only while that format is the 44100 Hz stereo they ask for.
    ts::Pcm whole = Mpg123Decode(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        std::string source = dir / ("bad" + std::to_string(i) + ".mp3");
        // Each file gets its own destination, so a WAV left by an earlier round cannot pass for
        // the output of this one.
        std::string destination = dir / ("bad" + std::to_string(i) + ".wav");
        ts::WriteFile(source, files[i]);
        int32_t result = ts::ConvertToWav(source, destination, 44100, 2);
        // Either result is accepted for each file; what counts is that the call returns one of the
        // two, and that a reported success leaves a readable WAV.
        EXPECT_TRUE(result == 0 || result == -1) << result;
        if (result == 0) {
            ts::Pcm out;
            ASSERT_TRUE(ts::ReadWav(destination, out));
            if (i >= firstCut) {
                EXPECT_LT(out.samples.size(), whole.samples.size());
            }
        }
    }
}

} // namespace
