#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/LibraryState.h"
#include "core/VorbisChannelOrder.h"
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

// The probe's record, as the route hands it to the stage: the bitrate in
// nAvgBytesPerSec.
WAVEFORMATEX ProbeRecord(const std::string& path)
{
    sonomill::OggFileInfo info;
    info.Read(DualString(path.c_str()));
    WAVEFORMATEX record{};
    record.wFormatTag = 0x674F;
    record.nChannels = info.Channels();
    record.nSamplesPerSec = info.SampleRate();
    record.nAvgBytesPerSec = info.BitsPerSecond();
    return record;
}

// The 16-bit PCM format the route derives from the probe.
WAVEFORMATEX ProbedPcm(const std::string& path)
{
    WAVEFORMATEX probe = ProbeRecord(path);
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(probe.nChannels == 0 ? 2 : probe.nChannels);
    pcm.nSamplesPerSec = probe.nSamplesPerSec;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * pcm.nChannels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    return pcm;
}

int32_t Decode(OggDecodeStage& stage, SinkStage& sink, const std::string& path)
{
    WAVEFORMATEX record = ProbeRecord(path);
    WAVEFORMATEX pcm = ProbedPcm(path);
    return stage.Run(&record, &pcm, 10240, DualString(path.c_str()), DualString(""), sink.InputChunk(), &sink, 0);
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

TEST(OggDecodeStage, ConvertsEveryLayoutAndLengthAlikeAtAnyAlignment)
{
    // Mono and stereo go several frames at a time, the tail and the other
    // layouts one by one: every sample must come out as the rule says, in
    // its WAV position, whatever the length, without a byte written beyond.
    const float values[] = {0.5f,  -0.5f,   1.0f,   -1.0f,  1.5f,   -1.5f,       0.00003f, -0.00003f,
                            1e30f, -1e30f, -1.0001f, 0.25f, -0.75f, std::nanf(""), 0.0f,   0.999f};
    auto expected = [](float value) -> int16_t {
        float scaled = value * 32767.0f;
        if (std::isnan(scaled) || scaled <= -32768.0f)
            return -32768;
        return scaled >= 32767.0f ? 32767 : static_cast<int16_t>(scaled);
    };
    for (int channels : {1, 2, 3, 6}) {
        for (int frames : {0, 1, 7, 8, 9, 16, 23, 40}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
            std::vector<float*> pointers;
            for (int c = 0; c < channels; ++c) {
                for (int j = 0; j < frames; ++j)
                    planes[c].push_back(values[static_cast<size_t>(j * 5 + c * 3) % std::size(values)]);
                pointers.push_back(planes[c].data());
            }
            const size_t bytes = 2 * static_cast<size_t>(channels) * static_cast<size_t>(frames);
            std::vector<uint8_t> out(bytes + 3, 0xEE);
            OggDecodeStage::ConvertSamples(pointers.data(), channels, frames, out.data() + 1); // odd address
            EXPECT_EQ(out[0], 0xEE);
            EXPECT_EQ(out[bytes + 1], 0xEE);
            for (int c = 0; c < channels; ++c) {
                int position = sonomill::VorbisChannelOrder::WavPosition(channels, c);
                for (int j = 0; j < frames; ++j) {
                    const uint8_t* at = out.data() + 1 + 2 * (static_cast<size_t>(j) * channels + position);
                    auto got = static_cast<int16_t>(at[0] | at[1] << 8);
                    ASSERT_EQ(got, expected(planes[c][j])) << "channel " << c << ", frame " << j;
                }
            }
        }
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

TEST(OggDecodeStage, ReportsProgressFromTheAudioPagesAndTheAverageBitrate)
{
    // Once the whole file is read the progress is its playing time: the
    // probe's bitrate is that of the audio pages over the stream's length,
    // and the stage counts the audio pages it takes. The lengths are those
    // make_ogg.sh gave the fixtures; the bitrate is rounded to whole bit/s.
    struct {
        const char* file;
        int expectedMs;
    } const cases[] = {
        {"ogg/ffmpeg_small_pages.ogg", 4000},   // 4 s
        {"ogg/oggenc_stereo_q5_44100.ogg", 1500}, // 1.5 s
        {"ogg/ffmpeg_mono_b64_48000.ogg", 1000},  // 1 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SinkStage sink;
        OggDecodeStage stage;
        ASSERT_GE(Decode(stage, sink, FixturePath(c.file)), 0);
        EXPECT_NEAR(stage.Progress(), c.expectedMs, 2);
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

    const std::string cases[] = {
        FixturePath("ogg/ends_in_headers.ogg"), // ends inside the setup header
        firstPageCut,                           // ends inside the first page
        FixturePath("ogg/id3v2_prefixed.ogg"),  // no page at the start
        wav,                                    // a WAV named .ogg
        empty,
        dir / "missing.ogg", // cannot be opened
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

// Where the page that holds byte `from` or later starts.
size_t PageAtOrAfter(const std::vector<uint8_t>& bytes, size_t from)
{
    while (from + 4 <= bytes.size() && std::memcmp(&bytes[from], "OggS", 4) != 0)
        ++from;
    return from;
}

TEST(OggDecodeStage, DecodesDamagedFilesAsOggdecDoes)
{
    // Junk between pages and behind the stream is skipped, a lost page is a
    // hole the decoder goes on across: the length and content of oggdec's
    // decoding, within a Vorbis block (2048 frames) per hole.
    auto source = testing_support::ReadFile(FixturePath("ogg/ffmpeg_small_pages.ogg"));
    size_t page = PageAtOrAfter(source, source.size() / 3);
    size_t later = PageAtOrAfter(source, source.size() * 2 / 3);
    auto withBytes = [&](size_t at, const std::vector<uint8_t>& inserted) {
        auto bytes = source;
        bytes.insert(bytes.begin() + static_cast<long>(at), inserted.begin(), inserted.end());
        return bytes;
    };
    std::vector<uint8_t> id3v1(128, ' ');
    std::copy_n("TAG", 3, id3v1.begin());
    std::vector<uint8_t> junk(777);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> cut = source; // 1000 bytes from the start of a page: one or more lost pages
    cut.erase(cut.begin() + static_cast<long>(page), cut.begin() + static_cast<long>(page) + 1000);
    std::vector<uint8_t> twoCuts = cut; // and a page's middle further on
    twoCuts.erase(twoCuts.begin() + static_cast<long>(later), twoCuts.begin() + static_cast<long>(later) + 300);

    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int holes;
    } const cases[] = {
        {"junk between pages", withBytes(page, junk), 0},
        {"garbage behind the stream", withBytes(source.size(), junk), 0},
        {"an ID3v1 tag behind", withBytes(source.size(), id3v1), 0},
        {"20 KB of zeros behind", withBytes(source.size(), std::vector<uint8_t>(20000, 0)), 0},
        {"bytes cut at a page", cut, 1},
        {"bytes cut at two places", twoCuts, 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "damaged.ogg";
        testing_support::WriteFile(path, c.bytes);
        LibraryState::ClearFailure();
        SinkStage sink;
        OggDecodeStage stage;
        ASSERT_GE(Decode(stage, sink, path), 0);
        EXPECT_EQ(LibraryState::FailureText(), "");
        Pcm reference = DecodeWithOggdec(path);
        Pcm ours = testing_support::Pcm16(sink.bytes, 22050, 1);
        long frames = static_cast<long>(ours.samples.size());
        EXPECT_NEAR(frames, static_cast<long>(reference.samples.size()), 2048 * c.holes);
        if (c.holes == 0) {
            EXPECT_GT(testing_support::SnrDb(reference, ours), 75.0);
        }
        EXPECT_GT(testing_support::Correlation(reference, ours), 0.99);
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
