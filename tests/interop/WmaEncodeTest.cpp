// WAV to WMA through the exported API, checked by ffprobe and ffmpeg: the
// format, the length, the sound to its last sample; and jobs no WMA codec
// format fits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "WmaFixtures.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

constexpr long kWmaFrame = 2048;

// What the library writes to stderr while `body` runs (message boxes land
// there).
template <typename Body>
std::string StderrOf(const ts::TempDir& dir, Body body)
{
    std::string path = dir / "stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    body();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    auto bytes = ts::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

int32_t ConvertToWma(const std::string& source, const std::string& destination, int rate, int channels, int kbps)
{
    auto src = ts::Utf16(source);
    auto dst = ts::Utf16(destination);
    ConvertJob job{};
    job.sourcePath = src.c_str();
    job.destinationPath = dst.c_str();
    job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WMA;
    job.outputFormat.nChannels = static_cast<uint16_t>(channels);
    job.outputFormat.nSamplesPerSec = static_cast<uint32_t>(rate);
    job.outputFormat.nAvgBytesPerSec = static_cast<uint32_t>(kbps);
    return ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str());
}

struct EncodeCase {
    int sourceRate, sourceChannels;
    int rate, channels, kbps;
    // Against sox's conversion of the source, a few dB below what was
    // measured: 27.3, 26.6, 16.3 (the library's resampler averages groups of
    // frames where sox filters), 35.4 and 17.4 dB for the cases below.
    double minSnr;
    // A source shorter than one block of the chain, changed in rate: the
    // resampler's last frames come after the short block that ends it.
    int seconds10 = 30; // tenths of a second
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.kbps << "k_" << c.rate << "_" << c.channels << "_from_" << c.sourceRate << "_" << c.seconds10 << "ds";
}

class WavToWma : public testing::TestWithParam<EncodeCase> {};

TEST_P(WavToWma, FfprobeSeesTheJobsFormatAndFfmpegDecodesAllOfIt)
{
    const EncodeCase& c = GetParam();
    ts::TempDir dir;
    const int frames = c.sourceRate * c.seconds10 / 10;
    ts::WriteWav16(dir / "in.wav", c.sourceRate, c.sourceChannels, ts::TestSignal(c.sourceRate, c.sourceChannels, frames));
    std::string shown = StderrOf(dir, [&] {
        ASSERT_EQ(ConvertToWma(dir / "in.wav", dir / "out.wma", c.rate, c.channels, c.kbps), 0) << GetLastErrorText();
    });
    EXPECT_EQ(shown.find("Internal error"), std::string::npos) << shown;

    std::string probe;
    ASSERT_EQ(ts::Run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,"
                      "bit_rate -of default=nw=1 " + ts::Quote(dir / "out.wma"),
                      &probe),
              0);
    EXPECT_EQ(probe, "codec_name=wmav2\nsample_rate=" + std::to_string(c.rate) + "\nchannels=" +
                         std::to_string(c.channels) + "\nbit_rate=" + std::to_string(c.kbps * 1000) + "\n");

    std::string errors;
    EXPECT_EQ(ts::Run("ffmpeg -nostdin -v error -i " + ts::Quote(dir / "out.wma") + " -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(dir / "out.wma", decoded));
    long decodedFrames = static_cast<long>(decoded.samples.size()) / c.channels;
    // Rounded up to whole codec frames, and the frame that completes the
    // last.
    long expected = static_cast<long>(frames) * c.rate / c.sourceRate;
    const long frameLength = ts::WmaFrameLength(c.rate);
    EXPECT_GE(decodedFrames, expected + frameLength) << decodedFrames << " against " << expected;
    EXPECT_LT(decodedFrames, expected + 2 * frameLength) << decodedFrames << " against " << expected;
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));

    // What was heard is the source, in the job's rate and channels as sox
    // makes them.
    ASSERT_EQ(ts::Run("sox " + ts::Quote(dir / "in.wav") + " -r " + std::to_string(c.rate) + " -c " +
                      std::to_string(c.channels) + " " + ts::Quote(dir / "reference.wav")),
              0);
    ts::Pcm reference;
    ASSERT_TRUE(ts::ReadWav(dir / "reference.wav", reference));
    EXPECT_GT(ts::SnrDb(reference, decoded, kWmaFrame), c.minSnr) << "the output does not sound like the source";
}

INSTANTIATE_TEST_SUITE_P(Jobs, WavToWma,
                         testing::Values(EncodeCase{44100, 2, 44100, 2, 128, 24}, EncodeCase{22050, 1, 22050, 1, 32, 23},
                                         EncodeCase{44100, 2, 22050, 1, 32, 13}, EncodeCase{48000, 1, 48000, 2, 64, 32},
                                         EncodeCase{6000, 1, 8000, 1, 96, 14, 5}));

// Tones that hold still (one set per channel), so that any stretch of them
// is as hard to code as another.
std::vector<int16_t> SteadyTones(int rate, int channels, long frames)
{
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * channels);
    for (long i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double v = 0.3 * std::sin(2 * M_PI * (440 + 110 * c) * t) + 0.2 * std::sin(2 * M_PI * (1250 + 50 * c) * t) +
                       0.1 * std::sin(2 * M_PI * 2900 * t + c);
            samples.push_back(static_cast<int16_t>(std::lrint(v * 32767.0)));
        }
    }
    return samples;
}

struct EndCase {
    int rate, channels, kbps;
    long frames; // each ends late in a codec frame, where a frame left
                 // without its overlap decodes worst
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.kbps << "k_" << c.rate << "_" << c.channels << "_" << c.frames << "frames";
}

class WmaEnd : public testing::TestWithParam<EndCase> {};

// The tones stop inside the file, 6 codec frames before its end, at the same
// place in a codec frame as the end; 2 frames of silence, then 4 frames of
// the tones again. A hard stop codes worse than steady sound; the end of the
// file is to code as well as the stop inside it.
TEST_P(WmaEnd, TheLastSamplesDecodeAsWellAsAStopInsideTheFile)
{
    const EndCase& c = GetParam();
    ts::TempDir dir;
    const long frameLength = ts::WmaFrameLength(c.rate);
    const long stop = c.frames - 6 * frameLength;
    ASSERT_GE(stop, 2 * frameLength) << "too short a case";
    std::vector<int16_t> signal = SteadyTones(c.rate, c.channels, c.frames);
    std::fill(signal.begin() + stop * c.channels, signal.begin() + (stop + 2 * frameLength) * c.channels, 0);
    ts::WriteWav16(dir / "in.wav", c.rate, c.channels, signal);
    ASSERT_EQ(ConvertToWma(dir / "in.wav", dir / "out.wma", c.rate, c.channels, c.kbps), 0) << GetLastErrorText();

    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(dir / "out.wma", decoded));
    long decodedFrames = static_cast<long>(decoded.samples.size()) / c.channels;
    EXPECT_GE(decodedFrames, c.frames + frameLength);
    EXPECT_LT(decodedFrames, c.frames + 2 * frameLength);
    // The file's play time is what ffmpeg gives out (to the millisecond the
    // file counts in, and the tick the last packet takes).
    std::string duration;
    ASSERT_EQ(ts::Run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                          ts::Quote(dir / "out.wma"),
                      &duration),
              0);
    EXPECT_NEAR(std::atof(duration.c_str()), static_cast<double>(decodedFrames) / c.rate, 0.0025) << duration;
    ts::Pcm source{c.rate, c.channels, 16, signal};
    // In place: no other lag matches better.
    const double whole = ts::SnrDb(source, decoded);
    EXPECT_GE(whole, ts::SnrDb(source, decoded, 64) - 0.01);

    const long window = c.rate / 20; // 50 ms
    auto snr = [&](long from) { return ts::SnrDb(ts::Slice(source, from, window), ts::Slice(decoded, from, window)); };
    const double middle = snr(stop / 2 - window / 2);
    const double beforeStop = snr(stop - window);
    const double end = snr(c.frames - window);
    // Measured: the end 0.5 to 6 dB above the stop inside, 5 to 14 dB below
    // the middle; a last frame left without its overlap decodes at 3 to 20.
    EXPECT_GT(end, beforeStop - 3.0) << "middle " << middle << " dB";
    EXPECT_GT(end, middle - 16.0) << "before the stop inside " << beforeStop << " dB";
}

INSTANTIATE_TEST_SUITE_P(Jobs, WmaEnd,
                         testing::Values(EndCase{44100, 2, 128, 26460}, EndCase{44100, 1, 64, 132300},
                                         EndCase{22050, 1, 32, 13230}, EndCase{32000, 2, 64, 96000},
                                         EndCase{48000, 2, 64, 96000}, EndCase{8000, 1, 24, 4800}));

TEST(WavToWma, JobsNoCodecFormatFitsFailAndShowNothing)
{
    struct Case {
        int channels, kbps;
    };
    for (const Case& c : {Case{0, 128}, Case{2, 129}, Case{1, 500}}) {
        ts::TempDir dir;
        ts::WriteWav16(dir / "in.wav", 44100, 2, ts::TestSignal(44100, 2, 4410));
        std::string shown = StderrOf(dir, [&] {
            EXPECT_EQ(ConvertToWma(dir / "in.wav", dir / "out.wma", 44100, c.channels, c.kbps), -1);
        });
        EXPECT_EQ(shown, "") << c.channels << " channels, " << c.kbps << " kbit/s";
        const std::string text = GetLastErrorText();
        EXPECT_NE(text.find("WMA encoder: no WMA codec format of "), std::string::npos) << text;
        // The probe's refusals are no failure of FFmpeg's to pass on.
        EXPECT_EQ(text.find("FFmpeg"), std::string::npos) << text;
        EXPECT_FALSE(ts::FileExists(dir / "out.wma"));
        EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    }
}

} // namespace
