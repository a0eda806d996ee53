// Jobs whose fields do not fit the encoder behind them: 8 bits per sample
// for MP3, WMA and Ogg Vorbis (the encoders read 16-bit PCM), and MP3 jobs
// whose outputFormat.nChannels and mp3Mode disagree (the mode decides the
// channels). The output, decoded by ffmpeg (and mpg123 for MP3, oggdec for
// Ogg Vorbis), has the source's length, the channels the job asks for and
// the source's content: compared with the source, mixed to those channels.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 2.0;
// A few codec frames: encoder delay and padding, decoder priming.
constexpr double kLengthTolerance = 0.1;
// Lag search for the encoders' delay (MP3 decoded without gapless trimming).
constexpr int kMaxLag = 2600;

struct FitCase {
    const char* name;
    uint16_t outputTag;
    uint16_t bits;        // outputFormat.wBitsPerSample
    uint16_t jobChannels; // outputFormat.nChannels
    uint16_t mp3Mode;
    int sourceChannels;
    int channels; // what the output holds
    double minSnrDb;
};

const FitCase kCases[] = {
    {"Mp3EightBits", SONOMILL_OUTPUT_MP3, 8, SONOMILL_MP3_JOINT_STEREO, SONOMILL_MP3_JOINT_STEREO, 2, 2, 18},
    {"Mp3EightBitsMono", SONOMILL_OUTPUT_MP3, 8, SONOMILL_MP3_MONO, SONOMILL_MP3_MONO, 1, 1, 18},
    {"WmaEightBits", SONOMILL_OUTPUT_WMA, 8, 2, 0, 2, 2, 18},
    {"WmaEightBitsMono", SONOMILL_OUTPUT_WMA, 8, 1, 0, 1, 1, 18},
    {"OggEightBits", SONOMILL_OUTPUT_OGG, 8, 2, 0, 2, 2, 18},
    {"Mp3MonoModeTwoChannels", SONOMILL_OUTPUT_MP3, 16, 2, SONOMILL_MP3_MONO, 2, 1, 18},
    {"Mp3StereoModeOneChannel", SONOMILL_OUTPUT_MP3, 16, 1, SONOMILL_MP3_STEREO, 1, 2, 18},
    {"Mp3JointModeMonoChannels", SONOMILL_OUTPUT_MP3, 16, SONOMILL_MP3_MONO, SONOMILL_MP3_JOINT_STEREO, 2, 2, 18},
};

// The source mixed to `channels` as the library mixes: the mean of left
// and right for mono, the one channel twice for stereo.
ts::Pcm Mixed(const ts::Pcm& source, int channels)
{
    if (source.channels == channels)
        return source;
    ts::Pcm mixed = source;
    mixed.channels = channels;
    mixed.samples.clear();
    size_t frames = source.samples.size() / source.channels;
    for (size_t i = 0; i < frames; ++i) {
        if (channels == 1) {
            mixed.samples.push_back(
                static_cast<int16_t>((source.samples[2 * i] + source.samples[2 * i + 1]) / 2));
        } else {
            mixed.samples.push_back(source.samples[i]);
            mixed.samples.push_back(source.samples[i]);
        }
    }
    return mixed;
}

class JobFit : public testing::TestWithParam<FitCase> {};

TEST_P(JobFit, OutputHasTheSourcesLengthChannelsAndContent)
{
    const FitCase& c = GetParam();
    ts::TempDir dir;
    const std::string source = dir / "in.wav";
    const int frames = static_cast<int>(kRate * kSeconds);
    ts::WriteWav16(source, kRate, c.sourceChannels, ts::TestSignal(kRate, c.sourceChannels, frames));
    ts::Pcm original;
    ASSERT_TRUE(ts::ReadWav(source, original));
    const ts::Pcm reference = Mixed(original, c.channels);

    const char* extension = c.outputTag == SONOMILL_OUTPUT_MP3   ? "mp3"
                            : c.outputTag == SONOMILL_OUTPUT_WMA ? "wma"
                                                                 : "ogg";
    const std::string destination = dir / (std::string("out.") + extension);
    std::u16string from = ts::Utf16(source), to = ts::Utf16(destination), modules = ts::Utf16(ts::ModuleDir());
    ConvertJob job{};
    job.sourcePath = from.c_str();
    job.destinationPath = to.c_str();
    job.outputFormat.wFormatTag = c.outputTag;
    job.outputFormat.nSamplesPerSec = kRate;
    job.outputFormat.nChannels = c.jobChannels;
    job.outputFormat.wBitsPerSample = c.bits;
    job.mp3Mode = c.mp3Mode;
    if (c.outputTag == SONOMILL_OUTPUT_MP3)
        job.bitrate = 128;
    else
        job.outputFormat.nAvgBytesPerSec = c.outputTag == SONOMILL_OUTPUT_WMA ? 128 : 5; // kbit/s, quality
    ASSERT_EQ(ConvertFile(&job, modules.c_str()), 0) << GetLastErrorText();

    struct Decoder {
        const char* name;
        bool (*decode)(const std::string&, ts::Pcm&);
    };
    std::vector<Decoder> decoders{{"ffmpeg", ts::DecodeWithFfmpeg}};
    if (c.outputTag == SONOMILL_OUTPUT_MP3)
        decoders.push_back({"mpg123", [](const std::string& path, ts::Pcm& out) {
                                return ts::DecodeWithMpg123(path, out);
                            }});
    if (c.outputTag == SONOMILL_OUTPUT_OGG)
        decoders.push_back({"oggdec", ts::DecodeWithOggdec});
    for (const Decoder& decoder : decoders) {
        SCOPED_TRACE(decoder.name);
        ts::Pcm decoded;
        ASSERT_TRUE(decoder.decode(destination, decoded));
        EXPECT_EQ(decoded.rate, kRate);
        ASSERT_EQ(decoded.channels, c.channels);
        const double seconds = static_cast<double>(decoded.samples.size()) / c.channels / kRate;
        EXPECT_NEAR(seconds, kSeconds, kLengthTolerance);
        const double snr = ts::SnrDb(reference, decoded, kMaxLag);
        EXPECT_GE(snr, c.minSnrDb);
        RecordProperty(std::string(decoder.name) + "SnrDb", std::to_string(snr));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobFit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

} // namespace
