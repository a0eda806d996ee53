// Rate changes through the exported API with SONOMILL_CLEAN_RESAMPLE: a
// tone above the new Nyquist frequency is gone, tones in the passband keep
// their level, the output is exactly as long as the library's own resampler
// makes it and lines up with sox's `rate -v`; width and channel changes stay
// exact. Without the flag the library's averaging resampler is used.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConvertToWav.h"
#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

// Frames left out of the level measurements at each end: the filters' ramps
// around the tone's abrupt start and end.
constexpr size_t kEdgeFrames = 4096;

std::vector<int16_t> Tone(int rate, double hz, double amplitude, size_t frames, int channels = 1)
{
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate))));
    return samples;
}

// Converts `source` to a WAV file at the given format; the output, read back.
ts::Pcm Convert(const ts::TempDir& dir, const std::string& source, int rate, int channels, int bits, uint32_t flags)
{
    const std::string destination = dir / ("out" + std::to_string(flags) + ".wav");
    ts::Pcm out;
    EXPECT_EQ(ts::ConvertToWav(source, destination, rate, channels, bits, flags), 0) << GetLastErrorText();
    EXPECT_TRUE(ts::ReadWav(destination, out));
    EXPECT_EQ(out.rate, rate);
    EXPECT_EQ(out.channels, channels);
    return out;
}

// Amplitude (fraction of full scale) of the tone at `hz` in the first channel,
// by a least-squares fit of a sine and a cosine away from the ends.
double ToneLevel(const ts::Pcm& pcm, double hz)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    const size_t frames = pcm.samples.size() / pcm.channels;
    for (size_t i = kEdgeFrames; i + kEdgeFrames < frames; ++i) {
        double s = std::sin(2 * M_PI * hz * i / pcm.rate), c = std::cos(2 * M_PI * hz * i / pcm.rate);
        double x = pcm.samples[i * pcm.channels] / 32767.0;
        ss += s * s, cc += c * c, sc += s * c, xs += x * s, xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}

// Energy of the signal away from the ends, in dB relative to a full-scale sine.
double EnergyDb(const ts::Pcm& pcm)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = kEdgeFrames * pcm.channels; i + kEdgeFrames * pcm.channels < pcm.samples.size(); ++i, ++count)
        sum += static_cast<double>(pcm.samples[i]) * pcm.samples[i];
    const double fullScale = 32767.0 * 32767.0 / 2;
    return sum == 0 ? -400 : 10 * std::log10(sum / count / fullScale);
}

size_t Frames(const ts::Pcm& pcm) { return pcm.samples.size() / pcm.channels; }

uint64_t ExactFrames(uint64_t frames, uint64_t from, uint64_t to) { return (frames * to + from - 1) / from; }

TEST(ResampleQuality, ToneAboveTheNewNyquistIsGoneWithTheFlagAndComesThroughWithout)
{
    ts::TempDir dir;
    const std::string source = dir / "tone.wav";
    ts::WriteWav16(source, 44100, 1, Tone(44100, 15000, 0.99, 44100));

    const ts::Pcm clean = Convert(dir, source, 22050, 1, 16, SONOMILL_CLEAN_RESAMPLE);
    // All that is left is the 16-bit rounding noise of the source and the
    // output (about -103 dB); at the folded frequency (7.05 kHz) nothing.
    const double cleanDb = EnergyDb(clean);
    EXPECT_LT(cleanDb, -100);
    RecordProperty("cleanEnergyDb", std::to_string(cleanDb));
    const double foldedDb = 20 * std::log10(ToneLevel(clean, 7050));
    EXPECT_LT(foldedDb, -120);
    RecordProperty("cleanFoldedToneDb", std::to_string(foldedDb));

    const ts::Pcm simple = Convert(dir, source, 22050, 1, 16, 0);
    const double simpleDb = EnergyDb(simple);
    EXPECT_GT(simpleDb, -20); // the averaging resampler folds it to 7.05 kHz
    EXPECT_GT(20 * std::log10(ToneLevel(simple, 7050)), -20);
    RecordProperty("simpleEnergyDb", std::to_string(simpleDb));
}

// An encoder route resamples in its middle stage: the flag reaches it too.
// The MP3 at 22050 Hz, decoded by mpg123, holds no folded tone with the flag.
TEST(ResampleQuality, TheMiddleStageOfAnEncoderRouteResamplesCleanly)
{
    ASSERT_TRUE(ts::HaveTool("mpg123"));
    ts::TempDir dir;
    const std::string source = dir / "tone.wav";
    ts::WriteWav16(source, 44100, 1, Tone(44100, 15000, 0.99, 44100));
    std::u16string from = ts::Utf16(source), modules = ts::Utf16(ts::ModuleDir());
    for (uint32_t flags : {uint32_t{SONOMILL_CLEAN_RESAMPLE}, 0u}) {
        SCOPED_TRACE(flags);
        const std::string destination = dir / ("out" + std::to_string(flags) + ".mp3");
        std::u16string to = ts::Utf16(destination);
        ConvertJob job{};
        job.sourcePath = from.c_str();
        job.destinationPath = to.c_str();
        job.outputFormat.wFormatTag = SONOMILL_OUTPUT_MP3;
        job.outputFormat.nSamplesPerSec = 22050;
        job.outputFormat.nChannels = job.mp3Mode = SONOMILL_MP3_MONO;
        job.bitrate = 64;
        job.flags = flags;
        ASSERT_EQ(ConvertFile(&job, modules.c_str()), 0) << GetLastErrorText();
        ts::Pcm decoded;
        ASSERT_TRUE(ts::DecodeWithMpg123(destination, decoded));
        ASSERT_EQ(decoded.rate, 22050);
        const double foldedDb = 20 * std::log10(ToneLevel(decoded, 7050));
        if (flags)
            EXPECT_LT(foldedDb, -60); // the encoder's own noise, no tone
        else
            EXPECT_GT(foldedDb, -20);
        RecordProperty("foldedToneDb" + std::to_string(flags), std::to_string(foldedDb));
    }
}

// The command resamples cleanly unless told `--resampler simple`.
TEST(ResampleQuality, TheCommandResamplesCleanlyByDefault)
{
    ts::TempDir dir;
    const std::string source = dir / "tone.wav";
    ts::WriteWav16(source, 44100, 1, Tone(44100, 15000, 0.99, 44100));
    const std::string command = ts::Quote(ts::BinDir() + "sonomill") + " convert --quiet " + ts::Quote(source) + " ";
    struct {
        const char* option;
        bool through;
    } const kChoices[] = {{"", false}, {"--resampler clean", false}, {"--resampler simple", true}};
    for (const auto& choice : kChoices) {
        SCOPED_TRACE(choice.option);
        const std::string out = dir / "out.wav";
        ASSERT_EQ(ts::Run(command + ts::Quote(out) + " --rate 22050 " + choice.option), 0);
        ts::Pcm pcm;
        ASSERT_TRUE(ts::ReadWav(out, pcm));
        EXPECT_EQ(EnergyDb(pcm) > -20, choice.through) << EnergyDb(pcm);
    }
    EXPECT_EQ(ts::Run(command + ts::Quote(dir / "bad.wav") + " --rate 22050 --resampler fine 2>/dev/null"), 2);
}

struct PassbandCase {
    int from, to;
    double hz;
};

const PassbandCase kPassband[] = {
    {44100, 22050, 1000}, {44100, 22050, 5000}, {44100, 22050, 9000}, {22050, 44100, 1000}, {22050, 44100, 5000},
    {22050, 44100, 9000}, {48000, 44100, 1000}, {48000, 44100, 5000}, {48000, 44100, 9000}, {48000, 44100, 19000},
};

class Passband : public testing::TestWithParam<PassbandCase> {};

TEST_P(Passband, ToneKeepsItsLevelWithinATenthOfADecibel)
{
    const PassbandCase& c = GetParam();
    ts::TempDir dir;
    const std::string source = dir / "tone.wav";
    constexpr double kAmplitude = 0.5;
    ts::WriteWav16(source, c.from, 2, Tone(c.from, c.hz, kAmplitude, static_cast<size_t>(c.from), 2));
    const ts::Pcm out = Convert(dir, source, c.to, 2, 16, SONOMILL_CLEAN_RESAMPLE);
    const double db = 20 * std::log10(ToneLevel(out, c.hz) / kAmplitude);
    EXPECT_NEAR(db, 0.0, 0.1);
    RecordProperty("levelDb", std::to_string(db));
}

INSTANTIATE_TEST_SUITE_P(Tones, Passband, testing::ValuesIn(kPassband),
                         [](const testing::TestParamInfo<PassbandCase>& info) {
                             return std::to_string(info.param.from) + "To" + std::to_string(info.param.to) + "At" +
                                    std::to_string(static_cast<int>(info.param.hz)) + "Hz";
                         });

struct RateCase {
    int from, to;
    int frames; // odd counts, so that the last output frame is a partial period
};

const RateCase kRates[] = {{44100, 22050, 44101}, {22050, 44100, 22051}, {48000, 44100, 48007}, {44100, 8000, 44107}};

class Alignment : public testing::TestWithParam<RateCase> {};

// ceil(N * to / from) frames, the length ResampleState documents (its
// averaging downsampler gives one frame fewer when the last output period
// holds no input frame's start, as 48007 frames at 48 to 44.1 kHz do: so
// within a frame of it), and the same as sox's `rate -v` within a frame, at
// lag 0.
TEST_P(Alignment, LengthIsExactAndTheOutputLinesUpWithSox)
{
    const RateCase& c = GetParam();
    ASSERT_TRUE(ts::HaveTool("sox"));
    ts::TempDir dir;
    const std::string source = dir / "in.wav";
    ts::WriteWav16(source, c.from, 2, ts::TestSignal(c.from, 2, c.frames));

    const ts::Pcm clean = Convert(dir, source, c.to, 2, 16, SONOMILL_CLEAN_RESAMPLE);
    const ts::Pcm simple = Convert(dir, source, c.to, 2, 16, 0);
    EXPECT_EQ(Frames(clean), ExactFrames(c.frames, c.from, c.to));
    EXPECT_LE(Frames(clean) - Frames(simple), 1u);

    const std::string soxOut = dir / "sox.wav";
    ASSERT_EQ(ts::Run("sox " + ts::Quote(source) + " -r " + std::to_string(c.to) + " " + ts::Quote(soxOut) + " rate -v"), 0);
    ts::Pcm sox;
    ASSERT_TRUE(ts::ReadWav(soxOut, sox));
    EXPECT_LE(std::abs(static_cast<long>(Frames(sox)) - static_cast<long>(Frames(clean))), 1);
    const double snr = ts::SnrDb(sox, clean, 0);
    EXPECT_GE(snr, 60); // sox dithers its 16-bit output
    EXPECT_GE(snr, ts::SnrDb(sox, clean, 8) - 0.01); // no other lag matches better
    RecordProperty("snrAgainstSoxDb", std::to_string(snr));
}

INSTANTIATE_TEST_SUITE_P(Rates, Alignment, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(info.param.from) + "To" + std::to_string(info.param.to);
                         });

struct FormatCase {
    const char* name;
    int channels, bits;
};

const FormatCase kFormats[] = {{"Mono16", 1, 16}, {"Stereo8", 2, 8}, {"Mono8", 1, 8}};

// Width and channel changes at the same rate are exact: the flag changes
// nothing there.
TEST(ResampleQuality, WidthAndChannelChangesAreTheSameWithTheFlag)
{
    ts::TempDir dir;
    const std::string source = dir / "in.wav";
    ts::WriteWav16(source, 44100, 2, ts::TestSignal(44100, 2, 44100));
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const ts::Pcm clean = Convert(dir, source, 44100, f.channels, f.bits, SONOMILL_CLEAN_RESAMPLE);
        const ts::Pcm simple = Convert(dir, source, 44100, f.channels, f.bits, 0);
        EXPECT_EQ(Frames(clean), 44100u);
        EXPECT_TRUE(clean.samples == simple.samples);
        EXPECT_EQ(ts::ReadFile(dir / ("out" + std::to_string(SONOMILL_CLEAN_RESAMPLE) + ".wav")),
                  ts::ReadFile(dir / "out0.wav"));
    }
}

} // namespace
