// Every pairing of source type and output kind through the exported API:
// sources made by lame, oggenc and ffmpeg, each output checked by a tool
// that knows its format (sox, mpg123, ogginfo and oggdec, ffprobe and ffmpeg)
// and, decoded by that tool, compared with the source.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 1.5;
// Encoder delay and padding, decoder priming and whole codec frames.
constexpr double kLengthTolerance = 0.15;
// The same in frames: how far apart the source's audio and the output's may lie.
constexpr int kMaxLag = 6615;

struct Kind {
    const char* extension;
    uint16_t outputTag;
};
const Kind kKinds[] = {
    {"wav", SONOMILL_OUTPUT_WAV},
    {"mp3", SONOMILL_OUTPUT_MP3},
    {"wma", SONOMILL_OUTPUT_WMA},
    {"ogg", SONOMILL_OUTPUT_OGG},
};

// The source of the given kind, made from the same WAV by an independent encoder.
std::string MakeSource(const ts::TempDir& dir, const std::string& extension)
{
    std::string wav = dir / "signal.wav";
    ts::WriteWav16(wav, kRate, kChannels, ts::TestSignal(kRate, kChannels, static_cast<int>(kRate * kSeconds)));
    std::string source = dir / ("in." + extension);
    if (extension == "wav")
        ts::WriteFile(source, ts::ReadFile(wav));
    else if (extension == "mp3")
        EXPECT_EQ(ts::Run("lame --quiet -b 128 " + ts::Quote(wav) + " " + ts::Quote(source)), 0);
    else if (extension == "ogg")
        EXPECT_EQ(ts::Run("oggenc -Q -q 4 -o " + ts::Quote(source) + " " + ts::Quote(wav)), 0);
    else
        EXPECT_EQ(ts::Run("ffmpeg -nostdin -v error -y -i " + ts::Quote(wav) + " -c:a wmav2 -b:a 128k " +
                          ts::Quote(source)),
                  0);
    return source;
}

ConvertJob JobFor(const Kind& output)
{
    ConvertJob job{};
    job.outputFormat.wFormatTag = output.outputTag;
    job.outputFormat.nSamplesPerSec = kRate;
    job.outputFormat.nChannels = kChannels;
    job.outputFormat.wBitsPerSample = 16;
    switch (output.outputTag) {
    case SONOMILL_OUTPUT_MP3:
        job.outputFormat.nChannels = SONOMILL_MP3_JOINT_STEREO;
        job.mp3Mode = SONOMILL_MP3_JOINT_STEREO;
        job.bitrate = 128;
        break;
    case SONOMILL_OUTPUT_WMA: job.outputFormat.nAvgBytesPerSec = 128; break;
    case SONOMILL_OUTPUT_OGG: job.outputFormat.nAvgBytesPerSec = 4; break; // quality 4
    default: break;
    }
    return job;
}

void ExpectLength(const ts::Pcm& pcm)
{
    EXPECT_EQ(pcm.rate, kRate);
    EXPECT_EQ(pcm.channels, kChannels);
    double seconds = static_cast<double>(pcm.samples.size()) / kChannels / kRate;
    EXPECT_NEAR(seconds, kSeconds, kLengthTolerance);
}

// The standard output of a command that must succeed.
std::string Output(const std::string& command)
{
    std::string text;
    EXPECT_EQ(ts::Run(command, &text), 0) << command << "\n" << text;
    return text;
}

// Checks the output with the tools of its format; *decoded: what they decoded.
void CheckOutput(const std::string& path, const Kind& output, ts::Pcm* decoded)
{
    std::string file = ts::Quote(path);
    ts::Pcm pcm;
    switch (output.outputTag) {
    case SONOMILL_OUTPUT_WAV:
        EXPECT_EQ(Output("sox --i -t " + file), "wav\n");
        EXPECT_EQ(Output("sox --i -r " + file), "44100\n");
        EXPECT_EQ(Output("sox --i -c " + file), "2\n");
        EXPECT_EQ(Output("sox --i -b " + file), "16\n");
        ASSERT_TRUE(ts::ReadWav(path, pcm));
        break;
    case SONOMILL_OUTPUT_MP3:
        EXPECT_EQ(Output("mpg123 -t -q " + file + " 2>&1"), "");
        ASSERT_TRUE(ts::DecodeWithMpg123(path, pcm));
        break;
    case SONOMILL_OUTPUT_OGG: {
        std::string info = Output("ogginfo " + file);
        EXPECT_NE(info.find("Rate: 44100"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
        ASSERT_TRUE(ts::DecodeWithOggdec(path, pcm));
        break;
    }
    case SONOMILL_OUTPUT_WMA:
        EXPECT_EQ(Output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate "
                         "-of csv=p=0 " + file),
                  "wmav2,44100,2,128000\n");
        EXPECT_EQ(Output("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1"), "");
        ASSERT_TRUE(ts::DecodeWithFfmpeg(path, pcm));
        break;
    }
    ExpectLength(pcm);
    *decoded = std::move(pcm);
}

// The source as an independent decoder hears it (ffmpeg's WMA encoder, for
// one, drops the first 2048 frames of what it was given).
bool DecodeSource(const std::string& path, const Kind& source, ts::Pcm& pcm)
{
    switch (source.outputTag) {
    case SONOMILL_OUTPUT_WAV: return ts::ReadWav(path, pcm);
    case SONOMILL_OUTPUT_MP3: return ts::DecodeWithMpg123(path, pcm);
    case SONOMILL_OUTPUT_OGG: return ts::DecodeWithOggdec(path, pcm);
    default: return ts::DecodeWithFfmpeg(path, pcm);
    }
}

// SNR in dB of each route's output, decoded by the tool of its format,
// against the source as the tool of its format decodes it; a few dB below
// what was measured (in brackets). Output the library writes from a decoding
// it shares with the tool is the tool's output exactly (200).
const double kMinSnr[4][4] = {
    // to wav,        mp3,         wma,          ogg
    {150 /* 200 */, 21 /* 24.3 */, 32 /* 35.4 */, 32 /* 35.8 */}, // from wav
    {150 /* 200 */, 21 /* 24.3 */, 35 /* 38.4 */, 33 /* 36.5 */}, // from mp3
    {150 /* 200 */, 21 /* 24.2 */, 45 /* 48.5 */, 32 /* 35.9 */}, // from wma
    {78 /* 82.0 */, 21 /* 24.5 */, 34 /* 37.2 */, 28 /* 31.6 */}, // from ogg: truncated x 32767, not oggdec's rounding
};

struct Route {
    int source;
    int output;
};

void PrintTo(const Route& r, std::ostream* os) { *os << kKinds[r.source].extension << "_to_" << kKinds[r.output].extension; }

class AllRoutes : public testing::TestWithParam<Route> {};

TEST_P(AllRoutes, OutputIsReadByAnIndependentTool)
{
    const Kind& source = kKinds[GetParam().source];
    const Kind& output = kKinds[GetParam().output];
    ts::TempDir dir;
    std::string sourcePath = MakeSource(dir, source.extension);
    auto src = ts::Utf16(sourcePath);
    std::string destination = dir / (std::string("out.") + output.extension);
    auto dst = ts::Utf16(destination);
    ConvertJob job = JobFor(output);
    job.sourcePath = src.c_str();
    job.destinationPath = dst.c_str();
    ASSERT_EQ(ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str()), 0) << GetLastErrorText();
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    EXPECT_TRUE(dir.Trash().empty());
    ts::Pcm decoded;
    CheckOutput(destination, output, &decoded);
    ts::Pcm heard;
    ASSERT_TRUE(DecodeSource(sourcePath, source, heard));
    EXPECT_GT(ts::SnrDb(heard, decoded, kMaxLag), kMinSnr[GetParam().source][GetParam().output])
        << "the output does not sound like the source";
}

std::vector<Route> EveryRoute()
{
    std::vector<Route> routes;
    for (int s = 0; s < 4; ++s)
        for (int o = 0; o < 4; ++o)
            routes.push_back({s, o});
    return routes;
}

INSTANTIATE_TEST_SUITE_P(Sixteen, AllRoutes, testing::ValuesIn(EveryRoute()),
                         [](const testing::TestParamInfo<Route>& info) {
                             return std::string(kKinds[info.param.source].extension) + "_to_" +
                                    kKinds[info.param.output].extension;
                         });

} // namespace
