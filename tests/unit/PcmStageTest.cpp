// PcmStage in its three roles, driven through the chain with test stages:
// copy, resampler and conversion-stream paths, the WAV it writes, progress,
// the end of the stream, failures, and balanced platform initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "api/ConvertSession.h"
#include "avifile/AviFile.h"
#include "com/Com.h"
#include "core/LibraryState.h"
#include "decode/PcmStage.h"
#include "decode/ResampleState.h"
#include "win32/Kernel.h"

using namespace sonomill;
namespace ts = testing_support;

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) { return MakeUncompressedFormat(channels, rate, bits); }

std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// Moves all of `in` to the end of `out`.
int32_t MoveAll(StreamBuffer& in, StreamBuffer& out)
{
    uint32_t n = in.Length();
    if (n)
        std::memcpy(out.Reserve(n), in.Data(), n);
    out.Commit(n);
    in.Consume(n);
    return 0;
}

// The source of a chain: hands out an in-memory stream in blocks.
class MemorySource : public Stage {
public:
    MemorySource(std::vector<uint8_t> bytes, uint32_t block) : data(std::move(bytes)), blockSize(block) {}
    int32_t Feed(Stage& to)
    {
        next = &to;
        nextChunk = to.InputChunk();
        inputChunk = blockSize;
        StreamBuffer buffer;
        return RunSourceLoop(buffer);
    }
    int32_t ReadChunk(StreamBuffer& into) override
    {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(blockSize, data.size() - position));
        if (n)
            std::memcpy(into.Reserve(n), data.data() + position, n);
        into.Commit(n);
        position += n;
        return n == 0 ? -1 : 0;
    }
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override { return MoveAll(in, out); }

private:
    std::vector<uint8_t> data;
    size_t position = 0;
    uint32_t blockSize;
};

// The last stage of a chain: keeps what it is given.
class Sink : public Stage {
public:
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override { return MoveAll(in, out); }
    int32_t WriteOutput(StreamBuffer& out) override
    {
        written.insert(written.end(), out.Data(), out.Data() + out.Length());
        out.Consume(out.Length());
        return 0;
    }
    std::vector<uint8_t> written;
};

// What the resampler makes of the whole stream in one call and its tail.
std::vector<uint8_t> Resampled(const WAVEFORMATEX& from, const WAVEFORMATEX& to, const std::vector<uint8_t>& input)
{
    ResampleState s;
    s.srcRate = from.nSamplesPerSec;
    s.srcChannels = from.nChannels;
    s.srcBits = from.wBitsPerSample;
    s.dstRate = to.nSamplesPerSec;
    s.dstChannels = to.nChannels;
    s.dstBits = to.wBitsPerSample;
    s.inBytes = static_cast<uint32_t>(input.size());
    std::vector<uint8_t> out(ResampleSize(s));
    if (s.srcRate > s.dstRate)
        Downsample(s, input.data(), out.data());
    else
        Upsample(s, input.data(), out.data());
    size_t body = out.size();
    out.resize(body + sonomill::ResampleTailSize(s));
    sonomill::ResampleTail(s, out.data() + body);
    return out;
}

// A converting PcmStage between a memory source and a sink.
std::vector<uint8_t> ConvertInChain(const WAVEFORMATEX& from, const WAVEFORMATEX& to, const std::vector<uint8_t>& in,
                                    uint32_t sourceBlock)
{
    Sink sink;
    PcmStage stage;
    EXPECT_GE(stage.Run(&from, &to, 10240, DualString(""), DualString(""), 0, &sink, 0), 0);
    MemorySource source(in, sourceBlock);
    EXPECT_GE(source.Feed(stage), 0);
    return sink.written;
}

// The chunk a converting stage takes between the two formats.
uint32_t ChunkOf(const WAVEFORMATEX& from, const WAVEFORMATEX& to)
{
    Sink sink;
    PcmStage stage;
    stage.Run(&from, &to, 10240, DualString(""), DualString(""), 0, &sink, 0);
    return stage.InputChunk();
}

struct WavParts {
    std::vector<uint8_t> header, data;
};

WavParts Split(const std::string& path)
{
    auto bytes = ts::ReadFile(path);
    WavParts parts;
    if (bytes.size() >= 44) {
        parts.header.assign(bytes.begin(), bytes.begin() + 44);
        parts.data.assign(bytes.begin() + 44, bytes.end());
    }
    return parts;
}

// Equal streams of `bits`-bit samples, each within `tolerance`; on a
// difference, says where instead of dumping both.
void ExpectSamples(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int bits, int tolerance,
                   const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    size_t step = bits == 16 ? 2 : 1;
    for (size_t i = 0; i + step <= actual.size(); i += step) {
        int a = bits == 16 ? static_cast<int16_t>(actual[i] | (actual[i + 1] << 8)) : actual[i];
        int e = bits == 16 ? static_cast<int16_t>(expected[i] | (expected[i + 1] << 8)) : expected[i];
        ASSERT_LE(std::abs(a - e), tolerance) << what << ": sample " << i / step << " is " << a << ", not " << e;
    }
}

uint32_t At32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// ---- the three paths ------------------------------------------------------

TEST(PcmStageConverter, ResamplerPathGivesTheResamplersSamples)
{
    // The stream cut into the chain's blocks gives the bytes of one call.
    struct Case {
        WAVEFORMATEX from, to;
        uint32_t block;
        int tolerance;
    };
    const Case cases[] = {
        {Pcm(2, 44100, 16), Pcm(1, 22050, 8), 40960, 0}, // every pair of frames gives one
        {Pcm(2, 44100, 16), Pcm(2, 22050, 16), 4099, 0}, // blocks that end inside a pair
        {Pcm(2, 48000, 16), Pcm(2, 44100, 16), 999, 0},  // groups of one and two frames
        {Pcm(2, 22050, 16), Pcm(2, 48000, 16), 7000, 0}, // upsampling over many calls
        {Pcm(1, 44100, 8), Pcm(2, 44100, 16), 333, 0},   // equal rates, width and channels only
    };
    for (const auto& c : cases) {
        auto input = Bytes(ts::TestSignal(c.from.nSamplesPerSec, c.from.nChannels, 30000));
        if (c.from.wBitsPerSample == 8)
            input.resize(input.size() / 2);
        ExpectSamples(ConvertInChain(c.from, c.to, input, c.block), Resampled(c.from, c.to, input), c.to.wBitsPerSample,
                      c.tolerance, std::to_string(c.from.nSamplesPerSec) + " -> " + std::to_string(c.to.nSamplesPerSec));
    }
}

TEST(PcmStageConverter, IdenticalFormatsPassTheBytesUnchanged)
{
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    auto input = Bytes(ts::TestSignal(44100, 2, 12345));
    EXPECT_EQ(ConvertInChain(f, f, input, 4096), input);
}

// PCM pairs beyond the resampler go through the conversion stream: 16 to 24
// bits is exact, and a stream handed over in small blocks converts like one
// handed over at once (the end of the stream is marked only at its end).
TEST(PcmStageConverter, WidePcmGoesThroughTheConversionStream)
{
    WAVEFORMATEX from = Pcm(2, 44100, 16);
    WAVEFORMATEX to = Pcm(2, 44100, 24);
    auto samples = ts::TestSignal(44100, 2, 20000);
    auto out = ConvertInChain(from, to, Bytes(samples), 5000);
    ASSERT_EQ(out.size(), samples.size() * 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t v = static_cast<int32_t>(out[3 * i] | (out[3 * i + 1] << 8) | (out[3 * i + 2] << 16));
        ASSERT_EQ((v << 8) >> 8, samples[i] * 256) << i;
    }

    WAVEFORMATEX rate = Pcm(2, 48000, 24);
    auto whole = ConvertInChain(from, rate, Bytes(samples), 1u << 30);
    auto pieces = ConvertInChain(from, rate, Bytes(samples), 1000);
    EXPECT_NEAR(static_cast<double>(whole.size()), 20000 * 48000.0 / 44100 * 6, 6 * 2);
    EXPECT_EQ(pieces.size(), whole.size());
    EXPECT_TRUE(pieces == whole) << "the stream handed over in pieces converts otherwise";

    // A stream that ends on a whole chunk has no short conversion to mark its
    // end: the drain at the end of the stream hands out the resampler's tail.
    uint32_t chunk = ChunkOf(from, rate);
    ASSERT_EQ(chunk % 4, 0u);
    const uint32_t frames = chunk / 4 * 3;
    auto drained = ConvertInChain(from, rate, Bytes(ts::TestSignal(44100, 2, static_cast<int>(frames))), chunk);
    EXPECT_NEAR(drained.size() / 6.0, frames * 48000.0 / 44100, 2);

    WAVEFORMATEX six = Pcm(6, 44100, 16);
    auto sixChannels = Bytes(ts::TestSignal(44100, 6, 5000));
    auto mixed = ConvertInChain(six, Pcm(2, 44100, 16), sixChannels, 3000);
    EXPECT_EQ(mixed.size(), 5000u * 4);
}

TEST(PcmStageConverter, NoStreamBetweenTheFormatsFailsOnData)
{
    WAVEFORMATEX from = Pcm(2, 44100, 16);
    WAVEFORMATEX to = from;
    to.wFormatTag = 0x1234; // nothing encodes this
    Sink sink;
    PcmStage stage;
    int32_t started = stage.Run(&from, &to, 10240, DualString(""), DualString(""), 0, &sink, 0);
    EXPECT_GT(started, 0); // an ACM error code: copy and resampler would still work
    MemorySource source(std::vector<uint8_t>(4000, 1), 1000);
    EXPECT_LT(source.Feed(stage), 0);
}

// ---- the writer --------------------------------------------------------------

TEST(PcmStageWriter, ReceivingNothingLeavesAnEmptyWav)
{
    ts::TempDir dir;
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    {
        PcmStage writer;
        ASSERT_EQ(writer.Run(&f, &f, 10240, DualString(""), DualString((dir / "out.wav").c_str()), 0, nullptr, 0), 0);
        StreamBuffer nothing;
        EXPECT_GE(Stage::Deliver(writer, nothing), 0);
        // Complete once finalized, before the stage goes; a second call finds
        // nothing left to do.
        EXPECT_EQ(ts::ReadFile(dir / "out.wav")[0], 0); // the placeholder until then
        EXPECT_EQ(writer.Finalize(), 0);
        EXPECT_EQ(ts::ReadFile(dir / "out.wav")[0], 'R');
        EXPECT_EQ(writer.Finalize(), 0);
    }
    auto bytes = ts::ReadFile(dir / "out.wav");
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(At32(bytes, 4), 36u);
    EXPECT_EQ(At32(bytes, 40), 0u);
}

TEST(PcmStageWriter, WritesTheTargetHeaderAndTheResampledData)
{
    ts::TempDir dir;
    WAVEFORMATEX from = Pcm(2, 44100, 16);
    WAVEFORMATEX to = Pcm(1, 22050, 8);
    to.cbSize = 0;
    auto input = Bytes(ts::TestSignal(44100, 2, 44100));
    {
        PcmStage writer;
        ASSERT_EQ(writer.Run(&from, &to, 10240, DualString(""), DualString((dir / "out.wav").c_str()), 0, nullptr, 0),
                  0);
        MemorySource source(input, 40960);
        ASSERT_GE(source.Feed(writer), 0);
    }
    WavParts wav = Split(dir / "out.wav");
    const uint8_t expectedHeader[] = {'R', 'I', 'F', 'F', 0x46, 0x56, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,    0,    1, 0, 0x22, 0x56, 0, 0,  0x22, 0x56, 0, 0,
                                      1,   0,   8,   0,   'd',  'a',  't', 'a', 0x22, 0x56, 0, 0};
    EXPECT_EQ(wav.header, std::vector<uint8_t>(std::begin(expectedHeader), std::end(expectedHeader)));
    EXPECT_EQ(wav.data, Resampled(from, to, input));
}

TEST(PcmStageWriter, DestinationThatCannotBeCreatedFailsTheRun)
{
    ts::TempDir dir;
    LibraryState::ClearFailure();
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    std::string path = dir / "missing/out.wav";
    PcmStage writer;
    EXPECT_LT(writer.Run(&f, &f, 10240, DualString(""), DualString(path.c_str()), 0, nullptr, 0), 0);
    EXPECT_NE(LibraryState::FailureText().find(path), std::string::npos) << LibraryState::FailureText();
}

// The 4 GiB a WAV header can describe: writes pass until the next would take
// the file past it (to /dev/null, which takes them at no cost).
TEST(PcmStageWriter, OutputPassingFourGibFailsBeforeTheHeaderWraps)
{
    LibraryState::ClearFailure();
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    PcmStage writer;
    ASSERT_EQ(writer.Run(&f, &f, 10240, DualString(""), DualString("/dev/null"), 0, nullptr, 0), 0);
    constexpr uint32_t kBlock = 64u << 20;
    StreamBuffer block;
    uint64_t accepted = 44;
    int32_t status = 0;
    for (int i = 0; i < 70 && status >= 0; ++i) {
        block.Reserve(kBlock);
        block.Commit(kBlock - block.Length());
        status = writer.WriteOutput(block);
        if (status >= 0)
            accepted += kBlock;
    }
    EXPECT_LT(status, 0);
    EXPECT_LE(accepted, PcmStage::kMaxWavFileBytes);
    EXPECT_GT(accepted + kBlock, PcmStage::kMaxWavFileBytes);
    EXPECT_NE(LibraryState::FailureText().find("4 GiB"), std::string::npos) << LibraryState::FailureText();
}

// ---- the reader ----------------------------------------------------------------

TEST(PcmStageReader, ProgressCountsMillisecondsOfSourceAudio)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "in.wav", 44100, 1, std::vector<int16_t>(441000, 3));
    WAVEFORMATEX f = Pcm(1, 44100, 16);
    Sink sink;
    PcmStage reader;
    ASSERT_GE(reader.Run(nullptr, &f, 10240, DualString((dir / "in.wav").c_str()), DualString(""), 0, &sink, 0), 0);
    EXPECT_EQ(reader.Progress(), 10000);
    EXPECT_EQ(sink.written.size(), 441000u * 2);
}

// Compressed blocks hold many frames; progress still counts time.
TEST(PcmStageReader, ProgressOfACompressedSourceCountsTime)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "pcm.wav", 22050, 2, ts::TestSignal(22050, 2, 22050 * 3));
    ASSERT_EQ(ts::Run("sox " + ts::Quote(dir / "pcm.wav") + " -e ima-adpcm " + ts::Quote(dir / "in.wav")), 0);
    WAVEFORMATEX f = Pcm(2, 22050, 16);
    Sink sink;
    PcmStage reader;
    ASSERT_GE(reader.Run(nullptr, &f, 10240, DualString((dir / "in.wav").c_str()), DualString(""), 0, &sink, 0), 0);
    EXPECT_NEAR(reader.Progress(), 3000, 100);
    EXPECT_NEAR(static_cast<double>(sink.written.size()), 22050.0 * 3 * 4, 4 * 2041);
}

// Reader and writer as the WAV-to-WAV route chains them, on data of whole
// reading blocks: nothing is left behind in a buffer at the end.
TEST(PcmStageReader, WholeReadingBlocksLoseNothing)
{
    ts::TempDir dir;
    WAVEFORMATEX from = Pcm(2, 44100, 16);
    WAVEFORMATEX to = Pcm(2, 48000, 16);
    for (int blocks : {1, 3}) {
        int frames = 0;
        {
            // The reader reads inputChunk samples at a time.
            PcmStage probe;
            Sink sink;
            ts::WriteWav16(dir / "probe.wav", 44100, 2, {0, 0});
            ASSERT_GE(probe.Run(nullptr, &from, 10240, DualString((dir / "probe.wav").c_str()), DualString(""), 0,
                                &sink, 0),
                      0);
            frames = static_cast<int>(probe.InputChunk()) * blocks;
        }
        auto samples = ts::TestSignal(44100, 2, frames);
        ts::WriteWav16(dir / "in.wav", 44100, 2, samples);
        {
            PcmStage writer;
            ASSERT_EQ(
                writer.Run(&from, &to, 10240, DualString(""), DualString((dir / "out.wav").c_str()), 0, nullptr, 0), 0);
            PcmStage reader;
            ASSERT_GE(reader.Run(nullptr, &from, 10240, DualString((dir / "in.wav").c_str()), DualString(""),
                                 writer.InputChunk(), &writer, 0),
                      0);
        }
        ExpectSamples(Split(dir / "out.wav").data, Resampled(from, to, Bytes(samples)), 16, 0, std::to_string(blocks));
    }
}

TEST(PcmStageReader, UnreadableSourcesFailTheRun)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "text.wav", std::string("not a wave file at all, just text"));
    std::vector<uint8_t> unknown = ts::ReadFile((ts::WriteWav16(dir / "u.wav", 8000, 1, {1, 2, 3, 4}), dir / "u.wav"));
    unknown[20] = 0x34; // a format tag nothing decodes
    unknown[21] = 0x12;
    ts::WriteFile(dir / "unknown.wav", unknown);
    WAVEFORMATEX suggestedForUnknown{}; // what a failed suggestion leaves
    suggestedForUnknown.wFormatTag = WAVE_FORMAT_PCM;
    WAVEFORMATEX f = Pcm(1, 8000, 16);
    struct Case {
        std::string file;
        const WAVEFORMATEX* target;
    };
    const Case cases[] = {{"absent.wav", &f}, {"text.wav", &f}, {"unknown.wav", &suggestedForUnknown}};
    for (const auto& c : cases) {
        LibraryState::ClearFailure();
        Sink sink;
        int before = AVIFileInitCount();
        {
            PcmStage reader;
            std::string path = dir / c.file;
            EXPECT_LT(reader.Run(nullptr, c.target, 10240, DualString(path.c_str()), DualString(""), 0, &sink, 0), 0)
                << c.file;
            EXPECT_NE(LibraryState::FailureText().find(path), std::string::npos) << LibraryState::FailureText();
        }
        EXPECT_EQ(AVIFileInitCount(), before);
        EXPECT_TRUE(sink.written.empty());
    }
}

// On the other OS family the reader opens the file by its ANSI name.
TEST(PcmStageReader, OpensByTheAnsiPathOffTheNtFamily)
{
    ts::TempDir dir;
    std::string path = dir / "\xC3\xA9t\xC3\xA9.wav";
    ts::WriteWav16(path, 8000, 1, {5, 6, 7, 8});
    SetVersionForTesting(0x80000000u);
    WAVEFORMATEX f = Pcm(1, 8000, 16);
    Sink sink;
    int32_t status;
    {
        PcmStage reader;
        status = reader.Run(nullptr, &f, 10240, DualString(path.c_str()), DualString(""), 0, &sink, 0);
    }
    ResetVersionForTesting();
    EXPECT_GE(status, 0);
    EXPECT_EQ(sink.written, Bytes({5, 6, 7, 8}));
}

// ---- platform initialisation -------------------------------------------------------

// Every conversion, whatever its end, leaves COM and AVIFile as it found them.
TEST(PcmStageSession, ComAndAviFileInitialisationsStayBalanced)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "in.wav", 44100, 2, ts::TestSignal(44100, 2, 5000));
    ts::WriteFile(dir / "text.wav", std::string("no wave"));
    struct Case {
        std::string source, destination;
        int32_t result;
    };
    const Case cases[] = {
        {"in.wav", "out.wav", 0},
        {"absent.wav", "out.wav", -1},
        {"text.wav", "out.wav", -1},
        {"in.wav", "missing/out.wav", -1},
    };
    for (const auto& c : cases) {
        auto source = ts::Utf16(dir / c.source);
        auto destination = ts::Utf16(dir / c.destination);
        ConvertJob job{};
        job.sourcePath = source.c_str();
        job.destinationPath = destination.c_str();
        job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
        job.outputFormat.nChannels = 1;
        job.outputFormat.nSamplesPerSec = 22050;
        job.outputFormat.wBitsPerSample = 8;
        EXPECT_EQ(ConvertSession::Convert(&job, nullptr), c.result) << c.source << " " << c.destination;
        EXPECT_EQ(CoInitializeOutstanding(), 0) << c.source;
        EXPECT_EQ(AVIFileInitCount(), 0) << c.source;
    }
}

} // namespace
