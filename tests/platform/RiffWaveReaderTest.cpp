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
        uint32_t blocks = 0;
        EXPECT_EQ(reader.ReadBlocks(next, piece, buffer.data(), static_cast<uint32_t>(buffer.size()), blocks),
                  AVIERR_OK);
        if (blocks == 0)
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + blocks * reader.BlockAlign());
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
    Bytes rifx = Riff({{"fmt ", kStereo16}, {"data", kAudio}});
    std::memcpy(rifx.data(), "RIFX", 4);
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
        {"big-endian RIFX", rifx},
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
        uint32_t blocks = 99;
        uint8_t byte = 0;
        EXPECT_EQ(reader.ReadBlocks(0, 1, &byte, 1, blocks), AVIERR_BADHANDLE);
        EXPECT_EQ(blocks, 0u);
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
        uint32_t blocks = 99;
        EXPECT_EQ(reader.ReadBlocks(c.first, c.count, buffer.data(), c.bufferBytes, blocks), AVIERR_OK);
        ASSERT_EQ(blocks, c.blocks);
        EXPECT_EQ(Slice(buffer, 0, blocks * 4), Slice(kAudio, c.first * 4, blocks * 4));
        EXPECT_EQ(Slice(buffer, c.bufferBytes, 16), Bytes(16, 0xA5)) << "wrote past the buffer";
    }
    // Reads out of order come from the right place too.
    Bytes four(16);
    uint32_t blocks = 0;
    for (uint64_t first : {900, 3, 500, 4}) {
        ASSERT_EQ(reader.ReadBlocks(first, 4, four.data(), 16, blocks), AVIERR_OK);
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
    uint32_t blocks = 0;
    EXPECT_EQ(reader.ReadBlocks(0, 1000, buffer.data(), 4000, blocks), AVIERR_OK);
    EXPECT_EQ(blocks, 10u);
    EXPECT_EQ(Slice(buffer, 0, 40), Slice(kAudio, 0, 40));
    EXPECT_EQ(reader.ReadBlocks(20, 10, buffer.data(), 4000, blocks), AVIERR_OK);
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
    uint32_t blocks = 0;
    ASSERT_EQ(reader.ReadBlocks(markBlock, 2, got, 8, blocks), AVIERR_OK);
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(std::memcmp(got, mark, 8), 0);
}

} // namespace
