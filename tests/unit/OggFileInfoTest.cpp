#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "decode/OggFileInfo.h"

#include <ogg/ogg.h>

using sonomill::DualString;
using sonomill::OggFileInfo;
using testing_support::TempDir;

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// One Ogg page with its CRC (libogg checks it).
std::vector<uint8_t> Page(uint64_t granule, uint8_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, type};
    Put32(page, static_cast<uint32_t>(granule));
    Put32(page, static_cast<uint32_t>(granule >> 32));
    Put32(page, 0x1234); // serial
    Put32(page, 0);      // sequence
    Put32(page, 0);      // CRC
    std::vector<uint8_t> lacing;
    size_t left = body.size();
    do {
        size_t segment = left < 255 ? left : 255;
        lacing.push_back(static_cast<uint8_t>(segment));
        left -= segment;
    } while (left > 0 || lacing.back() == 255);
    page.push_back(static_cast<uint8_t>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    size_t headerBytes = page.size();
    page.insert(page.end(), body.begin(), body.end());
    ogg_page view{page.data(), static_cast<long>(headerBytes), page.data() + headerBytes,
                  static_cast<long>(body.size())};
    ogg_page_checksum_set(&view);
    return page;
}

std::vector<uint8_t> IdentificationHeader(uint8_t channels, uint32_t rate, int32_t nominal)
{
    std::vector<uint8_t> h = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
    Put32(h, 0); // version
    h.push_back(channels);
    Put32(h, rate);
    Put32(h, 0); // maximum bitrate
    Put32(h, static_cast<uint32_t>(nominal));
    Put32(h, 0);    // minimum bitrate
    h.push_back(0xB8); // block sizes
    h.push_back(1);    // framing
    return h;
}

std::vector<uint8_t> Id3Tag(uint32_t size, bool footer)
{
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    tag.resize(tag.size() + size + (footer ? 10 : 0), 0);
    return tag;
}

// `prefix`, then Ogg data of exactly `oggBytes` bytes: the identification
// page, filler without a capture pattern, and a small last page carrying
// `lastGranule` (none when it is -1), then `suffix`.
std::vector<uint8_t> OggFile(const std::vector<uint8_t>& prefix, uint8_t channels, uint32_t rate, int32_t nominal,
                             size_t oggBytes, uint64_t lastGranule, const std::vector<uint8_t>& suffix = {})
{
    std::vector<uint8_t> file = prefix;
    auto first = Page(0, 2, IdentificationHeader(channels, rate, nominal));
    auto last = Page(lastGranule, 4, std::vector<uint8_t>(10, 0x55));
    file.insert(file.end(), first.begin(), first.end());
    file.resize(file.size() + oggBytes - first.size() - last.size(), 0xA5);
    file.insert(file.end(), last.begin(), last.end());
    file.insert(file.end(), suffix.begin(), suffix.end());
    return file;
}

// A 128-byte ID3v1 tag.
std::vector<uint8_t> Id3v1Tag()
{
    std::vector<uint8_t> tag(128, ' ');
    std::copy_n("TAG", 3, tag.begin());
    return tag;
}

struct InfoCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t channels, sampleRate, bitsPerSecond;
    int32_t dataOffset;
    int64_t totalSamples;
    double seconds;
};

TEST(OggFileInfo, ReadsTheFactsOfHandMadeFiles)
{
    const std::vector<uint8_t> none;
    std::vector<uint8_t> wav(5000, 0);
    std::copy_n("RIFF\0\0\0\0WAVEfmt ", 16, wav.begin());

    // Bytes behind the last page that hold "OggS" but no valid page, and a
    // page without a granule position (-1) after the last one that has one.
    std::vector<uint8_t> fakePage(300, 0);
    std::copy_n("OggS", 4, fakePage.begin());
    std::vector<uint8_t> unfinished = Page(~0ull, 0, std::vector<uint8_t>(255, 0x11));

    const InfoCase cases[] = {
        // 441,000 samples at 44100 Hz are 10 s; 200,000 bytes over 10 s are 160 kbit/s.
        {"ten seconds", OggFile(none, 2, 44100, 128000, 200000, 441000), 2, 44100, 160000, 0, 441000, 10.0},
        // The tag's syncsafe size 1000, plus its 10-byte header (and footer);
        // its bytes are not counted in the average.
        {"id3v2 without footer", OggFile(Id3Tag(1000, false), 2, 44100, 128000, 200000, 441000), 2, 44100, 160000,
         1010, 441000, 10.0},
        {"id3v2 with footer", OggFile(Id3Tag(1000, true), 2, 44100, 128000, 200000, 441000), 2, 44100, 160000, 1020,
         441000, 10.0},
        // Under one second: 20,000 bytes over 30,000 / 44,100 s.
        {"under one second", OggFile(none, 2, 44100, 96000, 20000, 30000), 2, 44100, 235200, 0, 30000, 30000 / 44100.0},
        // A granule position above 2^31 is taken in full: 200,000 bytes over 48,696 s.
        {"granule above 2^31", OggFile(none, 2, 44100, 128000, 200000, 0x80000001ull), 2, 44100, 33, 0, 0x80000001ll,
         0x80000001ll / 44100.0},
        // The rate is kept in full.
        {"96000 Hz", OggFile(none, 2, 96000, 256000, 200000, 960000), 2, 96000, 160000, 0, 960000, 10.0},
        // 3000 bytes over 1 s: the backward search starts inside the file and still finds the last page.
        {"shorter than the search", OggFile(none, 1, 22050, 64000, 3000, 22050), 1, 22050, 24000, 0, 22050, 1.0},
        // The last page far from the end of the file: behind a trailing
        // ID3v1 tag, 20 KB or 300 KB of zeros (past the first search window).
        {"id3v1 behind", OggFile(none, 2, 44100, 128000, 200000, 441000, Id3v1Tag()), 2, 44100, 160000, 0, 441000,
         10.0},
        {"20 KB of zeros behind", OggFile(none, 2, 44100, 128000, 200000, 441000, std::vector<uint8_t>(20000, 0)), 2,
         44100, 160000, 0, 441000, 10.0},
        {"300 KB of zeros behind", OggFile(none, 2, 44100, 128000, 200000, 441000, std::vector<uint8_t>(300000, 0)), 2,
         44100, 160000, 0, 441000, 10.0},
        {"a false capture pattern behind", OggFile(none, 2, 44100, 128000, 200000, 441000, fakePage), 2, 44100, 160000,
         0, 441000, 10.0},
        {"a page without granule behind", OggFile(none, 2, 44100, 128000, 200000, 441000, unfinished), 2, 44100,
         160000, 0, 441000, 10.0},
        // No granule position: the time at the nominal bitrate, 200,000 bytes at 128 kbit/s.
        {"no granule position", OggFile(none, 1, 44100, 128000, 200000, ~0ull), 1, 44100, 128000, 0, 0, 12.5},
        {"a WAV file", wav, 0, 0, 0, 0, 0, 0.0},
        {"an empty file", none, 0, 0, 0, 0, 0, 0.0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "file.ogg";
        testing_support::WriteFile(path, c.bytes);
        OggFileInfo info;
        EXPECT_EQ(info.Read(DualString(path.c_str())), c.channels != 0);
        EXPECT_EQ(info.Channels(), c.channels);
        EXPECT_EQ(info.SampleRate(), c.sampleRate);
        EXPECT_EQ(info.BitsPerSecond(), c.bitsPerSecond);
        EXPECT_EQ(info.DataOffset(), c.dataOffset);
        EXPECT_EQ(info.TotalSamples(), c.totalSamples);
        EXPECT_NEAR(info.DurationSeconds(), c.seconds, 1e-9);
    }
}

TEST(OggFileInfo, AMissingFileGivesZeros)
{
    TempDir dir;
    OggFileInfo info;
    EXPECT_FALSE(info.Read(DualString((dir / "missing.ogg").c_str())));
    EXPECT_EQ(info.Channels(), 0u);
    EXPECT_EQ(info.SampleRate(), 0u);
    EXPECT_EQ(info.BitsPerSecond(), 0u);
}

TEST(OggFileInfo, AnId3v2TagLargerThanTheFileCountsAsAbsent)
{
    // The tag claims 100,000 bytes of a 3000-byte file: the Ogg data is then
    // looked for at offset 0, where the tag is, so nothing is recognised.
    auto bytes = Id3Tag(100000, false);
    bytes.resize(3000);
    TempDir dir;
    std::string path = dir / "tag.ogg";
    testing_support::WriteFile(path, bytes);
    OggFileInfo info;
    EXPECT_FALSE(info.Read(DualString(path.c_str())));
    EXPECT_EQ(info.DataOffset(), 0);
}

TEST(OggFileInfo, FindsTheLengthOfFilesMadeByTheEncoders)
{
    struct {
        const char* file;
        uint32_t channels, rate;
        int32_t samples; // as the tool was given them
    } const cases[] = {
        {"ogg/oggenc_mono_q3_22050.ogg", 1, 22050, 33075},
        {"ogg/oggenc_stereo_q5_44100.ogg", 2, 44100, 66150},
        {"ogg/ffmpeg_stereo_q4_48000.ogg", 2, 48000, 48000},
        {"ogg/ffmpeg_small_pages.ogg", 1, 22050, 88200},
        // The granule position of the last page, which belongs to the second stream.
        {"ogg/chained.ogg", 1, 22050, 15435},
        // The probe looks behind the tag; only the decoder refuses such a file.
        {"ogg/id3v2_prefixed.ogg", 1, 22050, 33075},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        DualString path(testing_support::FixturePath(c.file).c_str());
        OggFileInfo info;
        ASSERT_TRUE(info.Read(path));
        EXPECT_EQ(info.Channels(), c.channels);
        EXPECT_EQ(info.SampleRate(), c.rate);
        EXPECT_EQ(info.TotalSamples(), c.samples);
    }
    // The tag's bytes are not counted in the average.
    OggFileInfo plain, tagged;
    plain.Read(DualString(testing_support::FixturePath("ogg/oggenc_mono_q3_22050.ogg").c_str()));
    tagged.Read(DualString(testing_support::FixturePath("ogg/id3v2_prefixed.ogg").c_str()));
    EXPECT_GT(plain.BitsPerSecond(), 0u);
    EXPECT_EQ(tagged.BitsPerSecond(), plain.BitsPerSecond());
}

} // namespace
