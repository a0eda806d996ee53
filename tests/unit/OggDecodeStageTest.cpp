#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/LibraryState.h"
#include "decode/OggDecodeStage.h"
#include "decode/OggFileInfo.h"

using sonomill::DualString;
using sonomill::LibraryState;
using sonomill::OggDecodeStage;
using sonomill::Stage;
using sonomill::StreamBuffer;
using testing_support::FixturePath;
using testing_support::Pcm;
using testing_support::TempDir;

namespace {

// The stage behind the decoder: keeps every byte it is given and the size
// of the largest single delivery; may cancel the source on its first one.
class SinkStage : public Stage {
public:
    int32_t Process(StreamBuffer& in, StreamBuffer&) override
    {
        largest = std::max(largest, in.Length());
        bytes.insert(bytes.end(), in.Data(), in.Data() + in.Length());
        in.Consume(in.Length());
        if (cancelSource && !bytes.empty())
            cancelSource->Cancel();
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint32_t largest = 0;
    Stage* cancelSource = nullptr;
};

// The 16-bit PCM format the route derives from the probe.
WAVEFORMATEX ProbedPcm(const std::string& path)
{
    sonomill::OggInfoResult probe{};
    sonomill::ReadOggInfo(DualString(path.c_str()), probe);
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(probe.channels == 0 ? 2 : probe.channels);
    pcm.nSamplesPerSec = probe.sampleRate;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * pcm.nChannels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    return pcm;
}

int32_t Decode(OggDecodeStage& stage, SinkStage& sink, const std::string& path)
{
    WAVEFORMATEX pcm = ProbedPcm(path);
    return stage.Run(nullptr, &pcm, 10240, DualString(path.c_str()), DualString(""), sink.InputChunk(), &sink, 0);
}

Pcm DecodeWithOggdec(const std::string& path)
{
    Pcm pcm;
    EXPECT_TRUE(testing_support::DecodeWithOggdec(path, pcm)) << path;
    return pcm;
}

TEST(OggDecodeStage, ConvertsSamplesByTruncationAndClamps)
{
    struct {
        float value;
        int16_t expected;
    } const cases[] = {
        {1.0f, 32767},     {-1.0f, -32767},    {1.5f, 32767},     {-1.5f, -32768},
        {0.00003f, 0},     {-0.00003f, 0},     {0.5f, 16383},     {-0.5f, -16383}, // 16383.5 truncated
        {-1.0001f, -32768}, {1e30f, 32767},    {-1e30f, -32768},  {0.0f, 0},
    };
    std::vector<float> left, right;
    for (const auto& c : cases) {
        left.push_back(c.value);
        right.push_back(-c.value);
    }
    float* channels[2] = {left.data(), right.data()};
    std::vector<uint8_t> out(left.size() * 4, 0xEE);
    OggDecodeStage::ConvertSamples(channels, 2, static_cast<int>(left.size()), out.data());
    Pcm pcm = testing_support::Pcm16(out, 0, 2);
    for (size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_EQ(pcm.samples[2 * i], cases[i].expected); // left first, then right
        float negated = -cases[i].value;
        float scaled = negated * 32767.0f;
        int16_t expectedRight = scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : static_cast<int16_t>(scaled);
        EXPECT_EQ(pcm.samples[2 * i + 1], expectedRight);
    }
}

TEST(OggDecodeStage, DecodesWhatTheEncodersWroteToTheirLength)
{
    // The full comparison with oggdec and ffmpeg is in the interop tests;
    // here: every sample the tool was given, none lost at the end, and
    // close to oggdec (which rounds x 32768 where the stage truncates x 32767).
    struct {
        const char* file;
        int rate;
        int channels;
        size_t frames;       // as the tool was given them
        const char* reference; // what oggdec decodes for the comparison
    } const cases[] = {
        {"ogg/oggenc_mono_q3_22050.ogg", 22050, 1, 33075, "ogg/oggenc_mono_q3_22050.ogg"},
        {"ogg/oggenc_stereo_q5_44100.ogg", 44100, 2, 66150, "ogg/oggenc_stereo_q5_44100.ogg"},
        {"ogg/oggenc_stereo_b128_44100.ogg", 44100, 2, 66150, "ogg/oggenc_stereo_b128_44100.ogg"},
        {"ogg/ffmpeg_mono_b64_48000.ogg", 48000, 1, 48000, "ogg/ffmpeg_mono_b64_48000.ogg"},
        {"ogg/ffmpeg_stereo_q4_48000.ogg", 48000, 2, 48000, "ogg/ffmpeg_stereo_q4_48000.ogg"},
        // Many pages per block: none may be left behind at the end.
        {"ogg/ffmpeg_small_pages.ogg", 22050, 1, 88200, "ogg/ffmpeg_small_pages.ogg"},
        // Only the first stream; the second one's pages are skipped, also when
        // they carry the same serial number.
        {"ogg/chained.ogg", 22050, 1, 33075, "ogg/oggenc_mono_q3_22050.ogg"},
        {"ogg/chained_same_serial.ogg", 22050, 1, 33075, "ogg/oggenc_mono_q3_22050.ogg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SinkStage sink;
        OggDecodeStage stage;
        EXPECT_GE(Decode(stage, sink, FixturePath(c.file)), 0);
        EXPECT_EQ(LibraryState::FailureText(), "");
        EXPECT_EQ(sink.bytes.size(), c.frames * c.channels * 2);
        EXPECT_GT(testing_support::SnrDb(DecodeWithOggdec(FixturePath(c.reference)), testing_support::Pcm16(sink.bytes, c.rate, c.channels)), 75.0);
    }
}

TEST(OggDecodeStage, PutsTheChannelsOfASurroundStreamInWavOrder)
{
    // oggenc stores a 6-channel WAV in Vorbis order (centre second);
    // decoded, every channel must be back where ffmpeg puts it. (Not
    // oggdec: vorbis-tools 1.4.2 misplaces the back channels and LFE of 5.1.)
    TempDir dir;
    std::string wav = dir / "six.wav";
    std::string ogg = dir / "six.ogg";
    testing_support::WriteWav16(wav, 44100, 6, testing_support::TestSignal(44100, 6, 22050));
    ASSERT_EQ(testing_support::Run("oggenc -Q -q 4 -o " + testing_support::Quote(ogg) + " " + testing_support::Quote(wav)), 0);
    SinkStage sink;
    OggDecodeStage stage;
    ASSERT_GE(Decode(stage, sink, ogg), 0);
    Pcm ffmpeg;
    ASSERT_TRUE(testing_support::DecodeWithFfmpeg(ogg, ffmpeg));
    Pcm decoded = testing_support::Pcm16(sink.bytes, 44100, 6);
    ASSERT_EQ(decoded.samples.size(), ffmpeg.samples.size());
    int worst = 0;
    for (size_t i = 0; i < decoded.samples.size(); ++i)
        worst = std::max(worst, std::abs(ffmpeg.samples[i] - decoded.samples[i]));
    EXPECT_LE(worst, 2);
}

TEST(OggDecodeStage, HandsPagesOnAsTheyAreReadNotAllAtTheEnd)
{
    // 4 s of 20 ms pages, some 25 per block read: a decoder that takes one
    // page per block would hold most of the file and hand it on at the end.
    SinkStage sink;
    OggDecodeStage stage;
    ASSERT_GE(Decode(stage, sink, FixturePath("ogg/ffmpeg_small_pages.ogg")), 0);
    EXPECT_EQ(sink.bytes.size(), 88200u * 2);
    EXPECT_LT(sink.largest, 3 * 22050u * 2); // at most about three blocks' worth of audio at once
}

TEST(OggDecodeStage, ReportsProgressFromBytesReadAndTheAverageBitrate)
{
    // Once the whole file is read the progress is its playing time, as far
    // as the average bitrate knows it: that counts whole seconds of the
    // stream, so a file of 1.5 s is taken to play 1 s. The lengths are those
    // make_ogg.sh gave the fixtures; the average bitrate is truncated to
    // whole kbit/s, which adds at most 1/kbps of the time.
    struct {
        const char* file;
        int expectedMs;
    } const cases[] = {
        {"ogg/ffmpeg_small_pages.ogg", 4000},   // 4 s
        {"ogg/oggenc_stereo_q5_44100.ogg", 1000}, // 1.5 s, counted as 1 s
        {"ogg/ffmpeg_mono_b64_48000.ogg", 1000},  // 1 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SinkStage sink;
        OggDecodeStage stage;
        ASSERT_GE(Decode(stage, sink, FixturePath(c.file)), 0);
        EXPECT_GE(stage.Progress(), c.expectedMs);
        EXPECT_LE(stage.Progress(), c.expectedMs * 1.025);
    }
}

TEST(OggDecodeStage, FailsOnWhatItCannotDecode)
{
    TempDir dir;
    std::string firstPageCut = dir / "first_page_cut.ogg";
    auto whole = testing_support::ReadFile(FixturePath("ogg/oggenc_stereo_q5_44100.ogg"));
    testing_support::WriteFile(firstPageCut, std::vector<uint8_t>(whole.begin(), whole.begin() + 40));
    std::string wav = dir / "wave.ogg";
    testing_support::WriteWav16(wav, 44100, 2, testing_support::TestSignal(44100, 2, 4410));
    std::string empty = dir / "empty.ogg";
    testing_support::WriteFile(empty, std::string());
    // Pages whose sequence numbers jump: a lost page in the middle.
    std::string gap = dir / "gap.ogg";
    {
        auto bytes = testing_support::ReadFile(FixturePath("ogg/ffmpeg_small_pages.ogg"));
        size_t cut = 10000;
        while (std::memcmp(&bytes[cut], "OggS", 4) != 0)
            ++cut;
        bytes.erase(bytes.begin() + cut, bytes.begin() + cut + 1000);
        testing_support::WriteFile(gap, bytes);
    }

    const std::string cases[] = {
        FixturePath("ogg/ends_in_headers.ogg"), // ends inside the setup header
        firstPageCut,                           // ends inside the first page
        FixturePath("ogg/id3v2_prefixed.ogg"),  // no page at the start
        wav,                                    // a WAV named .ogg
        empty,
        dir / "missing.ogg", // cannot be opened
        gap,
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        LibraryState::ClearFailure();
        SinkStage sink;
        OggDecodeStage stage;
        EXPECT_EQ(Decode(stage, sink, path), -1);
        EXPECT_NE(LibraryState::FailureText().find("Ogg Vorbis decoder"), std::string::npos);
    }
}

TEST(OggDecodeStage, FailsWhenTheStreamDiffersFromTheProbedFormat)
{
    std::string path = FixturePath("ogg/oggenc_stereo_q5_44100.ogg");
    WAVEFORMATEX mono = ProbedPcm(path);
    mono.nChannels = 1;
    mono.nBlockAlign = 2;
    SinkStage sink;
    OggDecodeStage stage;
    EXPECT_EQ(stage.Run(nullptr, &mono, 10240, DualString(path.c_str()), DualString(""), 0, &sink, 0), -1);
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(OggDecodeStage, ACancelEndsTheReadingButHandsOnWhatWasDecoded)
{
    std::string path = FixturePath("ogg/ffmpeg_small_pages.ogg");
    SinkStage whole;
    {
        OggDecodeStage stage;
        ASSERT_GE(Decode(stage, whole, path), 0);
    }
    SinkStage sink;
    OggDecodeStage stage;
    sink.cancelSource = &stage;
    EXPECT_GE(Decode(stage, sink, path), 0);
    EXPECT_GT(sink.bytes.size(), 0u);
    // The blocks read before the cancel took effect (a few of the file's six).
    EXPECT_LT(sink.bytes.size(), whole.bytes.size() * 3 / 4);
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.bytes.begin()));
}

} // namespace
