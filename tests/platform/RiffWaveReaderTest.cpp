// RiffWaveReader on hand-built files: the chunk layouts real WAV files come
// in, the malformed ones, and block reads that must stay inside the file and
// the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "TestSupport.h"
#include "avifile/AviFile.h"
#include "avifile/RiffWaveReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutId(Bytes& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

// One chunk: its body, the size its header claims (the body's by default),
// and whether the pad byte of an odd body is written.
struct Chunk {
    const char* id;
    Bytes body;
    std::optional<uint32_t> claimed = std::nullopt;
    bool pad = true;
};

// A "RIFF" ... "WAVE" file of the chunks; the RIFF size is the true one
// unless given.
Bytes Riff(const std::vector<Chunk>& chunks, std::optional<uint32_t> riffSize = std::nullopt)
{
    Bytes out;
    PutId(out, "RIFF");
    Put32(out, 0);
    PutId(out, "WAVE");
    for (const auto& chunk : chunks) {
        PutId(out, chunk.id);
        Put32(out, chunk.claimed.value_or(static_cast<uint32_t>(chunk.body.size())));
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.pad && chunk.body.size() % 2)
            out.push_back(0);
    }
    uint32_t size = riffSize.value_or(static_cast<uint32_t>(out.size() - 8));
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

// The RF64 form of the same chunks: "RF64", a ds64 chunk first with the
// 64-bit data size and sample count, and 0xFFFFFFFF in the data chunk's
// size (and in the fact chunk's count when there is one).
Bytes Rf64(const std::vector<Chunk>& chunks, uint64_t dataSize, uint64_t frames, const char* id = "RF64")
{
    Bytes ds64;
    auto put64 = [&](uint64_t v) {
        Put32(ds64, static_cast<uint32_t>(v));
        Put32(ds64, static_cast<uint32_t>(v >> 32));
    };
    std::vector<Chunk> all{{"ds64", {}}};
    all.insert(all.end(), chunks.begin(), chunks.end());
    for (auto& chunk : all)
        if (std::string(chunk.id) == "data")
            chunk.claimed = 0xFFFFFFFFu;
    Bytes out = Riff(all, 0xFFFFFFFFu);
    put64(out.size() - 8);
    put64(dataSize);
    put64(frames);
    Put32(ds64, 0); // no table
    std::memcpy(out.data(), id, 4);
    // The ds64 body goes right after the 12-byte header and its chunk header.
    Bytes file(out.begin(), out.begin() + 16);
    Put32(file, static_cast<uint32_t>(ds64.size()));
    file.insert(file.end(), ds64.begin(), ds64.end());
    file.insert(file.end(), out.begin() + 20, out.end());
    return file;
}

// A 16-byte PCM "fmt " body, or longer with cbSize and `extra` bytes.
Bytes Fmt(WORD tag, WORD channels, DWORD rate, WORD bits, std::optional<WORD> cbSize = std::nullopt,
          const Bytes& extra = {})
{
    Bytes out;
    WORD align = static_cast<WORD>(channels * ((bits + 7) / 8));
    Put16(out, tag);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * align);
    Put16(out, align);
    Put16(out, bits);
    if (cbSize)
        Put16(out, *cbSize);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

Bytes Pattern(size_t n, uint32_t seed = 1)
{
    Bytes out(n);
    for (auto& byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// All blocks of an open reader, read in pieces of `piece` blocks.
Bytes ReadAll(RiffWaveReader& reader, uint64_t piece)
{
    Bytes all;
    Bytes buffer(piece * reader.BlockAlign());
    uint64_t next = 0;
    for (;;) {
        uint32_t blocks = 0, bytes = 0;
        EXPECT_EQ(reader.ReadBlocks(next, piece, buffer.data(), static_cast<uint32_t>(buffer.size()), blocks, bytes),
                  AVIERR_OK);
        if (blocks == 0)
            break;
        EXPECT_LE(bytes, blocks * reader.BlockAlign());
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        next += blocks;
    }
    return all;
}

const Bytes kStereo16 = Fmt(WAVE_FORMAT_PCM, 2, 44100, 16);
const Bytes kAudio = Pattern(4000, 7);

struct Layout {
    const char* name;
    Bytes file;
    Bytes data;            // the audio the reader must give
    size_t formatSize;     // size of the format record
    WORD cbSize;           // its cbSize
};

std::vector<Layout> Layouts()
{
    Bytes extensible = Fmt(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 24, 22, Pattern(22, 3));
    Bytes oddAudio = Pattern(4001, 9); // 1000 whole blocks and one stray byte
    return {
        {"plain", Riff({{"fmt ", kStereo16}, {"data", kAudio}}), kAudio, 18, 0},
        {"chunks around and odd sizes",
         Riff({{"JUNK", Bytes(28)},
               {"fmt ", kStereo16},
               {"fact", Pattern(4)},
               {"LIST", Pattern(5)}, // odd: a pad byte follows
               {"bext", Pattern(603)},
               {"data", kAudio},
               {"LIST", Pattern(11)}}),
         kAudio, 18, 0},
        {"format after data", Riff({{"data", kAudio}, {"id3 ", Pattern(3)}, {"fmt ", kStereo16}}), kAudio, 18, 0},
        {"streaming size 0", Riff({{"fmt ", kStereo16}, {"data", kAudio, 0u}}, 0u), kAudio, 18, 0},
        {"streaming size FFFFFFFF", Riff({{"fmt ", kStereo16}, {"data", kAudio, 0xFFFFFFFFu}}, 0xFFFFFFFFu), kAudio,
         18, 0},
        {"data claims more than the file holds", Riff({{"fmt ", kStereo16}, {"data", kAudio, 1000000u}}), kAudio, 18,
         0},
        {"RIFF size too small", Riff({{"fmt ", kStereo16}, {"data", kAudio}}, 4u), kAudio, 18, 0},
        {"RIFF size too large", Riff({{"fmt ", kStereo16}, {"data", kAudio}}, 0x7FFFFFFFu), kAudio, 18, 0},
        {"trailing partial block",
         Riff({{"fmt ", kStereo16}, {"data", oddAudio}, {"LIST", Pattern(8)}}), Slice(oddAudio, 0, 4000), 18, 0},
        {"fmt of 18 bytes", Riff({{"fmt ", Fmt(WAVE_FORMAT_PCM, 2, 44100, 16, 0)}, {"data", kAudio}}), kAudio, 18, 0},
        {"fmt with extra bytes", Riff({{"fmt ", Fmt(0x0011, 2, 44100, 16, 2, {0xF9, 0x07})}, {"data", kAudio}}),
         kAudio, 20, 2},
        {"cbSize claims more than the chunk", Riff({{"fmt ", Fmt(WAVE_FORMAT_PCM, 2, 44100, 16, 22)}, {"data", kAudio}}),
         kAudio, 18, 0},
        {"fmt longer than cbSize says", Riff({{"fmt ", Fmt(WAVE_FORMAT_PCM, 2, 44100, 16, 0, Bytes(6))}, {"data", kAudio}}),
         kAudio, 24, 0},
        {"odd fmt of 17 bytes", Riff({{"fmt ", Fmt(WAVE_FORMAT_PCM, 2, 44100, 16, std::nullopt, {0x55})}, {"data", kAudio}}),
         kAudio, 18, 0},
        {"extensible 5.1", Riff({{"fmt ", extensible}, {"fact", Pattern(4)}, {"data", Pattern(18 * 100)}}),
         Pattern(18 * 100), 40, 22},
        // The data size in ds64 ends the data before the chunk behind it.
        {"RF64", Rf64({{"fmt ", kStereo16}, {"data", kAudio}, {"LIST", Pattern(8)}}, kAudio.size(), 1000), kAudio, 18, 0},
        {"BW64", Rf64({{"fmt ", kStereo16}, {"data", kAudio}}, kAudio.size(), 1000, "BW64"), kAudio, 18, 0},
        {"RF64 with fmt after data", Rf64({{"data", kAudio}, {"fmt ", kStereo16}}, kAudio.size(), 1000), kAudio, 18, 0},
        {"RF64 without ds64: data to the end", [] {
             Bytes f = Riff({{"fmt ", kStereo16}, {"data", kAudio, 0xFFFFFFFFu}});
             std::memcpy(f.data(), "RF64", 4);
             return f;
         }(), kAudio, 18, 0},
    };
}

class RiffWaveReaderLayout : public ::testing::TestWithParam<size_t> {};

TEST_P(RiffWaveReaderLayout, GivesTheFormatAndExactlyTheAudio)
{
    const Layout layout = Layouts()[GetParam()];
    SCOPED_TRACE(layout.name);
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "a.wav", layout.file);

    RiffWaveReader reader;
    ASSERT_EQ(reader.Open((dir / "a.wav").c_str()), AVIERR_OK);
    const auto& record = reader.FormatRecord();
    ASSERT_EQ(record.size(), layout.formatSize);
    EXPECT_EQ(reader.Format().cbSize, layout.cbSize);
    EXPECT_LE(sizeof(WAVEFORMATEX) + reader.Format().cbSize, record.size());
    // Every byte but cbSize is the file's own.
    auto at = std::search(layout.file.begin(), layout.file.end(), std::begin("fmt "), std::begin("fmt ") + 4);
    Bytes stored(at + 8, at + 8 + 16);
    EXPECT_EQ(Slice(record, 0, 16), stored);
    if (record.size() > 18) {
        EXPECT_EQ(Slice(record, 18, record.size() - 18), Bytes(at + 8 + 18, at + 8 + static_cast<long>(record.size())));
    }

    EXPECT_EQ(reader.BlockCount(), layout.data.size() / reader.BlockAlign());
    for (uint64_t piece : {1, 7, 64, 1000, 5000})
        EXPECT_EQ(ReadAll(reader, piece), layout.data) << piece << " blocks a read";
}

std::string LayoutName(const ::testing::TestParamInfo<size_t>& info)
{
    std::string name;
    for (const char* c = Layouts()[info.param].name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RiffWaveReaderLayout, ::testing::Range<size_t>(0, Layouts().size()), LayoutName);

struct Malformed {
    const char* name;
    Bytes file;
};

std::vector<Malformed> MalformedFiles()
{
    Bytes truncated = Riff({{"fmt ", kStereo16}, {"data", kAudio}});
    truncated.resize(30); // inside the fmt chunk
    Bytes notWave = Riff({{"fmt ", kStereo16}, {"data", kAudio}});
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    Bytes zeroChannels = kStereo16;
    zeroChannels[2] = zeroChannels[3] = 0;
    Bytes zeroAlign = kStereo16;
    zeroAlign[12] = zeroAlign[13] = 0;
    return {
        {"empty", {}},
        {"RIFF only", Bytes{'R', 'I', 'F', 'F'}},
        {"header only", Riff({})},
        {"random bytes", Pattern(4096, 11)},
        {"not WAVE", notWave},
        {"truncated inside fmt", truncated},
        {"no fmt", Riff({{"LIST", Pattern(10)}, {"data", kAudio}})},
        {"no data", Riff({{"fmt ", kStereo16}, {"LIST", Pattern(10)}})},
        {"fmt of 2 bytes", Riff({{"fmt ", Bytes{1, 0}}, {"data", kAudio}})},
        {"fmt of 14 bytes", Riff({{"fmt ", Slice(kStereo16, 0, 14)}, {"data", kAudio}})},
        {"zero channels", Riff({{"fmt ", zeroChannels}, {"data", kAudio}})},
        {"zero block alignment", Riff({{"fmt ", zeroAlign}, {"data", kAudio}})},
        {"fmt past the end", Riff({{"fmt ", kStereo16, 0x10000u}, {"data", kAudio}})},
        {"chunk before fmt past the end", Riff({{"LIST", Pattern(10), 0xFFFFFFF0u}, {"fmt ", kStereo16}, {"data", kAudio}})},
        {"chunk between fmt and data past the end",
         Riff({{"fmt ", kStereo16}, {"JUNK", Pattern(10), 0x80000000u}, {"data", kAudio}})},
        {"fmt behind data of unknown size", Riff({{"data", kAudio, 0xFFFFFFFFu}, {"fmt ", kStereo16}})},
        {"cut inside a chunk header", Slice(Riff({{"fmt ", kStereo16}, {"data", kAudio}}), 0, 40)},
    };
}

TEST(RiffWaveReader, MalformedFilesFailAndLeaveTheReaderClosed)
{
    testing_support::TempDir dir;
    for (const auto& bad : MalformedFiles()) {
        SCOPED_TRACE(bad.name);
        testing_support::WriteFile(dir / "bad.wav", bad.file);
        RiffWaveReader reader;
        EXPECT_EQ(reader.Open((dir / "bad.wav").c_str()), AVIERR_BADFORMAT);
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_TRUE(reader.FormatRecord().empty());
        uint32_t blocks = 99, bytes = 0;
        uint8_t byte = 0;
        EXPECT_EQ(reader.ReadBlocks(0, 1, &byte, 1, blocks, bytes), AVIERR_BADHANDLE);
        EXPECT_EQ(blocks, 0u);
    }
}

TEST(RiffWaveReader, BigEndianRifxIsRecognisedAndRefused)
{
    testing_support::TempDir dir;
    Bytes rifx = Riff({{"fmt ", kStereo16}, {"data", kAudio}});
    std::memcpy(rifx.data(), "RIFX", 4);
    testing_support::WriteFile(dir / "be.wav", rifx);
    RiffWaveReader reader;
    EXPECT_EQ(reader.Open((dir / "be.wav").c_str()), AVIERR_BIGENDIAN);
    EXPECT_FALSE(reader.IsOpen());
}

// Blocks and frames of coded formats: a short last block counts and reads
// as its bytes; frames come from the fact chunk within what the blocks can
// hold, else from the samples per block, else from the byte rate.
TEST(RiffWaveReader, CodedFormatsCountTheirShortLastBlockAndTheirFrames)
{
    auto le16 = [](WORD v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
    auto fact = [](uint32_t frames) {
        Bytes b;
        Put32(b, frames);
        return b;
    };
    // IMA ADPCM as ffmpeg writes it: stereo, blocks of 1024 bytes and 1017
    // frames, and a byte rate that claims 128 kbit/s.
    Bytes ima = Fmt(0x0011, 2, 44100, 4, 2, le16(1017));
    ima[8] = 0x80, ima[9] = 0x3E, ima[10] = 0, ima[11] = 0; // 16000 bytes a second
    ima[12] = 0x00, ima[13] = 0x04;                          // nBlockAlign 1024
    // MPEG layer 3 in WAV as ffmpeg writes it: nBlockAlign 1152, no byte rate.
    Bytes mp3 = Fmt(0x0055, 2, 44100, 0, 12, Pattern(12));
    mp3[8] = mp3[9] = mp3[10] = mp3[11] = 0;
    mp3[12] = 0x80, mp3[13] = 0x04;
    Bytes mp3WithRate = mp3;
    mp3WithRate[8] = 0x80, mp3WithRate[9] = 0x3E; // 16000
    Bytes pcmOdd = Pattern(4001);
    Bytes codedData = Pattern(2 * 1024 + 100);
    Bytes mp3Data = Pattern(2600);
    struct Case {
        const char* name;
        Bytes file;
        uint64_t blocks, frames, lastBlockBytes;
    } cases[] = {
        {"IMA with fact", Riff({{"fmt ", ima}, {"fact", fact(2200)}, {"data", codedData}}), 3, 2200, 100},
        {"IMA without fact", Riff({{"fmt ", ima}, {"data", codedData}}), 3, 3 * 1017, 100},
        {"IMA with a fact past its blocks", Riff({{"fmt ", ima}, {"fact", fact(999999)}, {"data", codedData}}), 3,
         3 * 1017, 100},
        {"RF64 IMA with the count in ds64",
         Rf64({{"fmt ", ima}, {"fact", fact(0xFFFFFFFFu)}, {"data", codedData}}, codedData.size(), 2100), 3, 2100, 100},
        {"MP3 with fact", Riff({{"fmt ", mp3}, {"fact", fact(6838)}, {"data", mp3Data}}), 3, 6838, 296},
        {"MP3 by its byte rate", Riff({{"fmt ", mp3WithRate}, {"data", mp3Data}}), 3, 2600 * 44100 / 16000, 296},
        {"PCM with a partial frame", Riff({{"fmt ", kStereo16}, {"data", pcmOdd}}), 1000, 1000, 4},
    };
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::WriteFile(dir / "c.wav", c.file);
        RiffWaveReader reader;
        ASSERT_EQ(reader.Open((dir / "c.wav").c_str()), AVIERR_OK);
        EXPECT_EQ(reader.BlockCount(), c.blocks);
        EXPECT_EQ(reader.FrameCount(), c.frames);
        EXPECT_EQ(reader.FramesBefore(0), 0u);
        EXPECT_EQ(reader.FramesBefore(c.blocks), c.frames);
        std::vector<uint8_t> buffer(4 * reader.BlockAlign());
        uint32_t blocks = 0, bytes = 0;
        ASSERT_EQ(reader.ReadBlocks(c.blocks - 1, 4, buffer.data(), static_cast<uint32_t>(buffer.size()), blocks, bytes),
                  AVIERR_OK);
        EXPECT_EQ(blocks, 1u);
        EXPECT_EQ(bytes, c.lastBlockBytes);
        EXPECT_EQ(ReadAll(reader, 2).size(), reader.DataBytes() - (reader.BlockIsFrame() ? reader.DataBytes() % 4 : 0));
    }
}

TEST(RiffWaveReader, MissingFilesAndDirectoriesFailToOpen)
{
    testing_support::TempDir dir;
    RiffWaveReader reader;
    EXPECT_EQ(reader.Open((dir / "none.wav").c_str()), AVIERR_FILEOPEN);
    EXPECT_EQ(reader.Open(dir.path().c_str()), AVIERR_FILEOPEN);
    EXPECT_EQ(reader.Open(static_cast<LPCSTR>(nullptr)), AVIERR_FILEOPEN);
    EXPECT_EQ(reader.Open(static_cast<LPCWSTR>(nullptr)), AVIERR_FILEOPEN);
}

TEST(RiffWaveReader, ReadsStayInsideTheBufferAndTheData)
{
    testing_support::TempDir dir;
    // The chunk behind the data must never show up as audio.
    testing_support::WriteFile(dir / "a.wav", Riff({{"fmt ", kStereo16}, {"data", kAudio}, {"LIST", Bytes(64, 0xEE)}}));
    RiffWaveReader reader;
    ASSERT_EQ(reader.Open(testing_support::Utf16(dir / "a.wav").c_str()), AVIERR_OK);
    ASSERT_EQ(reader.BlockAlign(), 4);

    struct Case {
        uint64_t first, count;
        uint32_t bufferBytes;
        uint32_t blocks; // expected
    };
    static const Case kCases[] = {
        {0, 10, 40, 10},       // exactly fits
        {0, 10, 39, 9},        // a buffer that is no whole number of blocks
        {0, 10, 3, 0},         // smaller than one block
        {5, 0, 400, 0},        // nothing asked
        {995, 10, 400, 5},     // runs into the end of the data
        {999, 1, 4, 1},        // the last block
        {1000, 1, 400, 0},     // at the end
        {123456, 1, 400, 0},   // far beyond it
        {0, UINT64_MAX, 4000, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count << " into " << c.bufferBytes);
        Bytes buffer(c.bufferBytes + 16, 0xA5);
        uint32_t blocks = 99, bytes = 0;
        EXPECT_EQ(reader.ReadBlocks(c.first, c.count, buffer.data(), c.bufferBytes, blocks, bytes), AVIERR_OK);
        ASSERT_EQ(blocks, c.blocks);
        EXPECT_EQ(Slice(buffer, 0, blocks * 4), Slice(kAudio, c.first * 4, blocks * 4));
        EXPECT_EQ(Slice(buffer, c.bufferBytes, 16), Bytes(16, 0xA5)) << "wrote past the buffer";
    }
    // Reads out of order come from the right place too.
    Bytes four(16);
    uint32_t blocks = 0, bytes = 0;
    for (uint64_t first : {900, 3, 500, 4}) {
        ASSERT_EQ(reader.ReadBlocks(first, 4, four.data(), 16, blocks, bytes), AVIERR_OK);
        EXPECT_EQ(four, Slice(kAudio, first * 4, 16));
    }
}

TEST(RiffWaveReader, AFileThatShrinksGivesTheWholeBlocksStillThere)
{
    testing_support::TempDir dir;
    Bytes file = Riff({{"fmt ", kStereo16}, {"data", kAudio}});
    testing_support::WriteFile(dir / "a.wav", file);
    RiffWaveReader reader;
    ASSERT_EQ(reader.Open((dir / "a.wav").c_str()), AVIERR_OK);
    ASSERT_EQ(::truncate((dir / "a.wav").c_str(), static_cast<off_t>(reader.DataOffset() + 41)), 0);
    Bytes buffer(4000);
    uint32_t blocks = 0, bytes = 0;
    EXPECT_EQ(reader.ReadBlocks(0, 1000, buffer.data(), 4000, blocks, bytes), AVIERR_OK);
    EXPECT_EQ(blocks, 10u);
    EXPECT_EQ(Slice(buffer, 0, 40), Slice(kAudio, 0, 40));
    EXPECT_EQ(reader.ReadBlocks(20, 10, buffer.data(), 4000, blocks, bytes), AVIERR_OK);
    EXPECT_EQ(blocks, 0u);
}

TEST(RiffWaveReader, ReachesDataBeyondFourGigabytes)
{
    // A streaming writer's file may outgrow 32-bit sizes; reads there need
    // 64-bit positions. The file is sparse, so it takes no room on disk.
    testing_support::TempDir dir;
    Bytes head = Riff({{"fmt ", kStereo16}, {"data", {}, 0xFFFFFFFFu}}, 0xFFFFFFFFu);
    const uint64_t dataOffset = head.size();
    const uint64_t markBlock = (5ull << 30) / 4; // 5 GiB into the data
    int fd = ::open((dir / "big.wav").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    const char mark[8] = {'m', 'a', 'r', 'k', '4', 'G', 'i', 'B'};
    bool written = ::pwrite(fd, mark, 8, static_cast<off_t>(dataOffset + markBlock * 4)) == 8;
    ::close(fd);
    if (!written)
        GTEST_SKIP() << "no sparse files of this size here";

    RiffWaveReader reader;
    ASSERT_EQ(reader.Open((dir / "big.wav").c_str()), AVIERR_OK);
    EXPECT_EQ(reader.BlockCount(), markBlock + 2);
    char got[8] = {};
    uint32_t blocks = 0, bytes = 0;
    ASSERT_EQ(reader.ReadBlocks(markBlock, 2, got, 8, blocks, bytes), AVIERR_OK);
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(std::memcmp(got, mark, 8), 0);
}

} // namespace
