// Finding the first MPEG audio frame of a file and what it and its Xing or
// VBRI header say, on small byte images written to a temp dir.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "core/FileHandle.h"
#include "decode/Mp3StreamInfo.h"
#include "win32/Kernel.h"

namespace ts = testing_support;
using sonomill::DualString;
using sonomill::Mp3StreamInfo;

namespace {

using Bytes = std::vector<uint8_t>;

// A frame: the header bytes, then zeros up to `size` (or cut to it).
Bytes Frame(Bytes header, size_t size = 417)
{
    header.resize(size, 0);
    return header;
}

void PutBigEndian(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A Xing header (flags: frames and bytes present) at `at`.
Bytes WithXing(Bytes frame, size_t at, uint32_t frames, uint32_t bytes)
{
    std::copy_n("Xing", 4, frame.begin() + at);
    PutBigEndian(frame, at + 4, 3);
    PutBigEndian(frame, at + 8, frames);
    PutBigEndian(frame, at + 12, bytes);
    return frame;
}

// A VBRI header at `at`: version, delay, quality, then bytes and frames.
Bytes WithVbri(Bytes frame, size_t at, uint32_t frames, uint32_t bytes)
{
    std::copy_n("VBRI", 4, frame.begin() + at);
    frame[at + 5] = 1;
    frame[at + 9] = 75;
    PutBigEndian(frame, at + 10, bytes);
    PutBigEndian(frame, at + 14, frames);
    return frame;
}

// An ID3v2.4 tag header with the given four size bytes, then `body` bytes.
Bytes Id3(Bytes sizeBytes, Bytes body, uint8_t major = 4, uint8_t revision = 0)
{
    Bytes tag = {'I', 'D', '3', major, revision, 0};
    tag.insert(tag.end(), sizeBytes.begin(), sizeBytes.end());
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

Bytes Filler(size_t n, uint8_t value = 0x20) { return Bytes(n, value); }

const Bytes kMpeg1Layer3 = {0xFF, 0xFB, 0x90, 0x44};       // 128 kbit/s, 44100 Hz, joint stereo
const Bytes kMpeg1Layer3Padded = {0xFF, 0xFB, 0x92, 0x44}; // the same with the padding bit
const Bytes kMpeg1Layer3Mono = {0xFF, 0xFB, 0x90, 0xC4};   // 128 kbit/s, 44100 Hz, mono
const Bytes kMpeg2Layer3 = {0xFF, 0xF3, 0x80, 0x44};       // 64 kbit/s, 22050 Hz, joint stereo
const Bytes kMpeg2Layer3Mono = {0xFF, 0xF3, 0x80, 0xC4};   // 64 kbit/s, 22050 Hz, mono
const Bytes kMpeg1Layer1Padded = {0xFF, 0xFF, 0xC2, 0x44}; // 384 kbit/s, 44100 Hz, padding

struct ScanCase {
    const char* name;
    Bytes file;
    bool found;
    uint32_t offset;
    uint16_t rate;
    uint8_t mode;
    uint16_t kbps;
    bool vbr;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

std::vector<ScanCase> ScanCases()
{
    // A valid header inside the tag's body: found only if the tag is not skipped.
    Bytes tagBody = Filler(257);
    std::copy(kMpeg1Layer3.begin(), kMpeg1Layer3.end(), tagBody.begin() + 100);
    Bytes frames = ts::Concat({Frame(kMpeg1Layer3), Frame(kMpeg1Layer3)});
    // Two frames in a row inside a tag's body: a stream, unless the tag is skipped.
    Bytes framesInBody = Filler(1024);
    std::copy(frames.begin(), frames.end(), framesInBody.begin() + 100);
    return {
        {"Mpeg1Layer3AtTheStart", frames, true, 0, 44100, 1, 128, false},
        {"Id3v2SizeIsSynchsafe", ts::Concat({Id3({0x00, 0x00, 0x02, 0x01}, tagBody), frames}), true, 267, 44100, 1, 128,
         false},
        // No synchsafe size, so no tag: the scan starts at 0 and finds the frame at 10
        // (read as a size it would be 16384 and the frame missed).
        {"Id3v2SizeByteWithTopBitIsNoTag", ts::Concat({Id3({0x00, 0x00, 0x80, 0x00}, {}), frames}), true, 10, 44100,
         1, 128, false},
        {"Id3v2WithFfMajorVersionIsNoTag", ts::Concat({Id3({0x00, 0x00, 0x08, 0x00}, framesInBody, 0xFF), frames}), true,
         110, 44100, 1, 128, false},
        {"Id3v2WithFfRevisionIsNoTag", ts::Concat({Id3({0x00, 0x00, 0x08, 0x00}, framesInBody, 4, 0xFF), frames}), true,
         110, 44100, 1, 128, false},
        {"Id3v2FramesInTheBodyAreSkipped", ts::Concat({Id3({0x00, 0x00, 0x08, 0x00}, framesInBody), frames}), true, 1034,
         44100, 1, 128, false},
        // Taggers leave one tag behind another; the second's body is skipped too.
        {"TwoId3v2TagsInARow",
         ts::Concat({Id3({0x00, 0x00, 0x00, 0x20}, Filler(32)), Id3({0x00, 0x00, 0x08, 0x00}, framesInBody), frames}), true,
         1076, 44100, 1, 128, false},
        // The footer flag adds ten bytes behind the body.
        {"Id3v2FooterIsSkipped", ts::Concat({{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 4, 1, 2, 3, 4}, Filler(10), frames}), true,
         24, 44100, 1, 128, false},
        // A header whose length leads into junk is bytes that look like one;
        // one followed by a header of another version, layer or rate too.
        {"UnconfirmedHeaderIsSkipped", ts::Concat({Frame(kMpeg1Layer3, 300), frames}), true, 300, 44100, 1, 128, false},
        {"HeaderFollowedByAnotherRateIsSkipped", ts::Concat({Frame({0xFF, 0xFB, 0x94, 0x44}, 384), frames}), true, 384, 44100,
         1, 128, false},
        {"HeaderFollowedByAnotherLayerIsSkipped", ts::Concat({Frame(kMpeg1Layer3), Frame({0xFF, 0xFD, 0x90, 0x44}, 417),
                                                       frames}),
         true, 834, 44100, 1, 128, false},
        {"LastFrameBeforeAnId3v1Tag", ts::Concat({Frame(kMpeg1Layer3), {'T', 'A', 'G'}, Filler(125)}), true, 0, 44100, 1,
         128, false},
        // A frame cut by the end gives no audio (and is as likely a sync in junk).
        {"FourByteFileHasNoFrame", kMpeg1Layer3, false, 4, 0, 4, 0, false},
        {"FrameEndingWithTheFile", Frame(kMpeg1Layer3), true, 0, 44100, 1, 128, false},
        {"FreeFormatIsSkipped", ts::Concat({{0xFF, 0xFB, 0x00, 0x44}, frames}), true, 4, 44100, 1, 128, false},
        {"BadBitrateIsSkipped", ts::Concat({{0xFF, 0xFB, 0xF0, 0x44}, frames}), true, 4, 44100, 1, 128, false},
        {"ReservedSampleRateIsSkipped", ts::Concat({{0xFF, 0xFB, 0x9C, 0x44}, frames}), true, 4, 44100, 1, 128, false},
        {"ReservedVersionIsSkipped", ts::Concat({{0xFF, 0xEB, 0x90, 0x44}, frames}), true, 4, 44100, 1, 128, false},
        {"ReservedLayerIsSkipped", ts::Concat({{0xFF, 0xF9, 0x90, 0x44}, frames}), true, 4, 44100, 1, 128, false},
        {"ReservedEmphasisIsSkipped", ts::Concat({{0xFF, 0xFB, 0x90, 0x46}, frames}), true, 4, 44100, 1, 128, false},
        // FF FF FB 90 is a Layer I header with the bad bitrate index; the next byte starts the frame.
        {"ScanGoesOnAtTheNextByte", ts::Concat({{0xFF}, frames}), true, 1, 44100, 1, 128, false},
        {"ThreeBytesOfLeadingGarbage", ts::Concat({{0x00, 0x11, 0x22}, frames}), true, 3, 44100, 1, 128, false},
        // (417 x 44100 / 144) / 1000
        {"XingAverageBitrate", WithXing(Frame(kMpeg1Layer3), 36, 1000, 417960), true, 0, 44100, 1, 127, true},
        {"XingWithoutFramesUsesTheTable", WithXing(Frame(kMpeg1Layer3), 36, 0, 417960), true, 0, 44100, 1, 128, true},
        {"XingAverageWithoutPadding", WithXing(Frame(kMpeg1Layer3), 36, 1000, 418000), true, 0, 44100, 1, 128, true},
        // One padding byte off the average: (417 x 44100 / 144) / 1000
        {"XingAverageLessThePaddingSlot", WithXing(Frame(kMpeg1Layer3Padded, 418), 36, 1000, 418000), true, 0, 44100,
         1, 127, true},
        // Layer I: four-byte padding slot, 48 bytes per kbit/s: ((1000 - 4) x 44100 / 48) / 1000
        {"XingInLayer1", WithXing(Frame(kMpeg1Layer1Padded, 420), 36, 1000, 1000000), true, 0, 44100, 1, 915, true},
        {"XingMpeg1MonoAt21", WithXing(Frame(kMpeg1Layer3Mono), 21, 1000, 417960), true, 0, 44100, 3, 127, true},
        {"XingMpeg1MonoNotAt36", WithXing(Frame(kMpeg1Layer3Mono), 36, 1000, 417960), true, 0, 44100, 3, 128, false},
        // 72 bytes per kbit/s in MPEG-2 Layer III: (200 x 22050 / 72) / 1000
        {"XingMpeg2MonoAt13", WithXing(Frame(kMpeg2Layer3Mono, 208), 13, 100, 20000), true, 0, 22050, 3, 61, true},
        {"XingMpeg2MonoNotAt21", WithXing(Frame(kMpeg2Layer3Mono, 208), 21, 100, 20000), true, 0, 22050, 3, 64, false},
        {"XingMpeg2StereoAt21", WithXing(Frame(kMpeg2Layer3, 208), 21, 100, 20000), true, 0, 22050, 1, 61, true},
        {"VbriInMpeg1Stereo", WithVbri(Frame(kMpeg1Layer3), 36, 1000, 417960), true, 0, 44100, 1, 127, true},
        {"VbriNotLookedForInMpeg1Mono", WithVbri(Frame(kMpeg1Layer3Mono), 36, 1000, 417960), true, 0, 44100, 3, 128,
         false},
        {"VbriNotLookedForInMpeg2", WithVbri(Frame(kMpeg2Layer3, 208), 36, 100, 20000), true, 0, 22050, 1, 64, false},
        {"XingFrameCutByTheEndOfFileIsNoFrame", Frame(WithXing(Frame(kMpeg1Layer3), 36, 1000, 417960), 50), false,
         50, 0, 4, 0, false},
        {"NoFrameHeader", Filler(1000, 0xFF), false, 1000, 0, 4, 0, false},
        {"EmptyFile", {}, false, 0, 0, 4, 0, false},
        {"Id3v2TagAlone", Id3({0x00, 0x00, 0x00, 0x20}, Filler(32)), false, 42, 0, 4, 0, false},
    };
}

class Mp3StreamInfoScan : public testing::TestWithParam<ScanCase> {};

TEST_P(Mp3StreamInfoScan, FindsTheFirstFrameAndItsFacts)
{
    const ScanCase& c = GetParam();
    ts::TempDir dir;
    ts::WriteFile(dir / "in.mp3", c.file);
    Mp3StreamInfo info;
    EXPECT_EQ(info.Open(DualString(ts::Utf16(dir / "in.mp3").c_str())), c.found);
    EXPECT_EQ(info.FrameFound(), c.found);
    EXPECT_EQ(info.FirstFrameOffset(), c.offset);
    EXPECT_EQ(info.SampleRate(), c.rate);
    EXPECT_EQ(info.ChannelMode(), c.mode);
    EXPECT_EQ(info.BitrateKbps(), c.kbps);
    EXPECT_EQ(info.VbrFound(), c.vbr);
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp3StreamInfoScan, testing::ValuesIn(ScanCases()),
                         [](const testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

struct HeaderCase {
    Bytes header;
    uint8_t version;
    uint8_t layer;
    uint16_t rate;
    uint8_t mode;
    uint16_t kbps;
    uint32_t frameLength;
};

TEST(Mp3StreamInfo, DecodesTheHeaderFieldsOfEveryVersionAndLayer)
{
    const HeaderCase cases[] = {
        // Frame lengths: 144 (72 for Layer III of MPEG-2 and 2.5) bytes per
        // kbit/s over the rate in kHz; Layer I four-byte slots of 12 per kbit/s.
        {{0xFF, 0xFB, 0x90, 0x44}, 3, 1, 44100, 1, 128, 417},  // MPEG-1 Layer III
        {{0xFF, 0xFB, 0x92, 0x44}, 3, 1, 44100, 1, 128, 418},  // the same, padded
        {{0xFF, 0xFD, 0xA4, 0x00}, 3, 2, 48000, 0, 192, 576},  // MPEG-1 Layer II
        {{0xFF, 0xFF, 0xC8, 0x44}, 3, 3, 32000, 1, 384, 576},  // MPEG-1 Layer I
        {{0xFF, 0xFF, 0xC2, 0x44}, 3, 3, 44100, 1, 384, 420},  // MPEG-1 Layer I, padded
        {{0xFF, 0xF3, 0x80, 0xC4}, 2, 1, 22050, 3, 64, 208},   // MPEG-2 Layer III
        {{0xFF, 0xF5, 0xE8, 0x80}, 2, 2, 16000, 2, 160, 1440}, // MPEG-2 Layer II
        {{0xFF, 0xF7, 0xE4, 0x80}, 2, 3, 24000, 2, 256, 512},  // MPEG-2 Layer I
        {{0xFF, 0xE3, 0x18, 0xC0}, 0, 1, 8000, 3, 8, 72},      // MPEG-2.5 Layer III
        {{0xFF, 0xE3, 0xE4, 0x00}, 0, 1, 12000, 0, 160, 960},  // MPEG-2.5 Layer III
    };
    ts::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.header));
        EXPECT_EQ(Mp3StreamInfo::FrameLength(c.header.data()), c.frameLength);
        ts::WriteFile(dir / "in.mp3", ts::Concat({Frame(c.header, c.frameLength), Frame(c.header, c.frameLength)}));
        Mp3StreamInfo info;
        ASSERT_TRUE(info.Open(DualString(ts::Utf16(dir / "in.mp3").c_str())));
        EXPECT_EQ(info.VersionCode(), c.version);
        EXPECT_EQ(info.LayerCode(), c.layer);
        EXPECT_EQ(info.SampleRate(), c.rate);
        EXPECT_EQ(info.ChannelMode(), c.mode);
        EXPECT_EQ(info.BitrateKbps(), c.kbps);
        EXPECT_TRUE(Mp3StreamInfo::IsFrameHeader(c.header.data()));
    }
}

TEST(Mp3StreamInfo, KeepsThePaddingBitAndIndexes)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "in.mp3", Frame(kMpeg1Layer3Padded, 418));
    Mp3StreamInfo info;
    ASSERT_TRUE(info.Open(DualString(ts::Utf16(dir / "in.mp3").c_str())));
    EXPECT_EQ(info.BitrateIndex(), 9);
    EXPECT_EQ(info.SampleRateIndex(), 0);
    EXPECT_EQ(info.PaddingBit(), 1);
    EXPECT_EQ(info.VbrFrames(), 0);
    EXPECT_EQ(info.VbrBytes(), 0);
}

TEST(Mp3StreamInfo, GarbageOfAnyLengthIsSkipped)
{
    // Rejected (free-format) headers back to back, cut at every length
    // around the sizes in which the file is read, so that a candidate
    // straddles two reads; none of the cut ends forms a header with the
    // frame behind it.
    const size_t lengths[] = {0, 1, 2, 3, 16379, 16380, 16381, 16382, 16383, 16384, 16385, 32765, 32768, 300001};
    ts::TempDir dir;
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        Bytes garbage(length);
        for (size_t i = 0; i < length; ++i)
            garbage[i] = Bytes{0xFF, 0xFB, 0x00, 0x44}[i % 4];
        ts::WriteFile(dir / "in.mp3", ts::Concat({garbage, Frame(kMpeg1Layer3)}));
        Mp3StreamInfo info;
        ASSERT_TRUE(info.Open(DualString(ts::Utf16(dir / "in.mp3").c_str())));
        EXPECT_EQ(info.FirstFrameOffset(), length);
        EXPECT_EQ(info.BitrateKbps(), 128);
    }
}

TEST(Mp3StreamInfo, XingHeaderOfAFileBehindGarbageAndATag)
{
    ts::TempDir dir;
    Bytes file = ts::Concat({Id3({0x00, 0x00, 0x01, 0x00}, Filler(128)), Filler(20000, 0x00),
                      WithXing(Frame(kMpeg1Layer3), 36, 1000, 417960), Frame(kMpeg1Layer3)});
    ts::WriteFile(dir / "in.mp3", file);
    Mp3StreamInfo info;
    ASSERT_TRUE(info.Open(DualString(ts::Utf16(dir / "in.mp3").c_str())));
    EXPECT_EQ(info.FirstFrameOffset(), 138u + 20000u);
    EXPECT_TRUE(info.VbrFound());
    EXPECT_EQ(info.VbrFrames(), 1000);
    EXPECT_EQ(info.VbrBytes(), 417960);
    EXPECT_EQ(info.BitrateKbps(), 127);
}

TEST(Mp3StreamInfo, ScanUsesTheCallersHandleAndLeavesItOpen)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "in.mp3", ts::Concat({{0x00, 0x11, 0x22}, Frame(kMpeg1Layer3)}));
    sonomill::FileHandle file(DualString(ts::Utf16(dir / "in.mp3").c_str()), GENERIC_READ, FILE_SHARE_READ,
                              OPEN_EXISTING);
    ASSERT_TRUE(file.IsOpen());
    Mp3StreamInfo info;
    EXPECT_TRUE(info.Scan(file.Handle()));
    EXPECT_EQ(info.FirstFrameOffset(), 3u);
    // Still usable: the decode stage seeks to the frame itself.
    EXPECT_EQ(file.Seek(static_cast<int32_t>(info.FirstFrameOffset()), FILE_BEGIN), 3u);
    uint8_t header[4] = {};
    EXPECT_EQ(file.Read(header, 4), 4u);
    EXPECT_TRUE(Mp3StreamInfo::IsFrameHeader(header));
}

TEST(Mp3StreamInfo, InvalidHandleAndMissingFile)
{
    ts::TempDir dir;
    Mp3StreamInfo info;
    EXPECT_FALSE(info.Scan(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(info.Open(DualString(ts::Utf16(dir / "missing.mp3").c_str())));
    EXPECT_FALSE(info.FrameFound());
    EXPECT_EQ(info.ChannelMode(), 4);
    EXPECT_EQ(info.SampleRate(), 0);
    EXPECT_EQ(info.BitrateKbps(), 0);
}

TEST(Mp3StreamInfo, OpensByTheAnsiPathOutsideTheNtFamily)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "in.mp3", Frame(kMpeg2Layer3Mono, 208));
    SetVersionForTesting(0x80000000u);
    Mp3StreamInfo info;
    bool opened = info.Open(DualString((dir / "in.mp3").c_str()));
    ResetVersionForTesting();
    EXPECT_TRUE(opened);
    EXPECT_EQ(info.SampleRate(), 22050);
}

TEST(Mp3StreamInfo, FixturesMadeByLame)
{
    for (const auto& c : ts::kMp3Fixtures) {
        SCOPED_TRACE(c.file);
        Mp3StreamInfo info;
        ASSERT_TRUE(info.Open(DualString(ts::Utf16(ts::FixturePath(c.file)).c_str())));
        EXPECT_EQ(info.SampleRate(), c.rate);
        EXPECT_EQ(info.ChannelMode(), c.channelMode);
        EXPECT_EQ(info.VbrFound(), c.vbr);
    }
    // The first frame stands right behind lame's ID3v2 tag.
    Mp3StreamInfo tagged;
    ASSERT_TRUE(tagged.Open(DualString(ts::Utf16(ts::FixturePath("mp3/id3v2.mp3")).c_str())));
    auto bytes = ts::ReadFile(ts::FixturePath("mp3/id3v2.mp3"));
    uint32_t tagSize = (((bytes[6] * 128u + bytes[7]) * 128u + bytes[8]) * 128u + bytes[9]) + 10u;
    EXPECT_GT(tagSize, 300u);
    EXPECT_EQ(tagged.FirstFrameOffset(), tagSize);
}

TEST(Mp3StreamInfo, VbrAverageMatchesTheFileSize)
{
    // lame -V 4: the Xing header's byte count covers the whole file, so the
    // average bitrate times the duration is the file's size.
    Mp3StreamInfo info;
    std::string path = ts::FixturePath("mp3/vbr_xing.mp3");
    ASSERT_TRUE(info.Open(DualString(ts::Utf16(path).c_str())));
    ASSERT_TRUE(info.VbrFound());
    EXPECT_GT(info.VbrFrames(), 0);
    EXPECT_NEAR(info.VbrBytes(), ts::FileSize(path), 1);
    double seconds = info.VbrFrames() * 1152.0 / 44100;
    EXPECT_NEAR(info.BitrateKbps(), ts::FileSize(path) * 8 / seconds / 1000, 2);
}

} // namespace

namespace {

// The fixture's lame Info frame rebuilt as a writer that picks the smallest
// bitrate holding it would write it: 64 kbit/s (208 bytes), and without a
// frame count (flags 0).
Bytes SmallInfoFrameWithoutCount(const Bytes& mp3)
{
    size_t info = 0;
    while (info + 4 < mp3.size() && std::memcmp(mp3.data() + info, "Info", 4) != 0)
        ++info;
    size_t frame = info - 36;
    Bytes head(mp3.begin() + frame, mp3.begin() + frame + 208);
    head[2] = 0x50; // 64 kbit/s, 44100 Hz, no padding
    PutBigEndian(head, 40, 0);
    uint32_t length = Mp3StreamInfo::FrameLength(mp3.data() + frame);
    return ts::Concat({Bytes(mp3.begin(), mp3.begin() + frame), head, Bytes(mp3.begin() + frame + length, mp3.end())});
}

} // namespace

TEST(Mp3StreamInfo, DurationIsTheDecodedLength)
{
    // Against mpg123 --no-gapless, which decodes every frame as we do.
    ts::TempDir dir;
    Bytes cbr = ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    Bytes vbr = ts::ReadFile(ts::FixturePath("mp3/vbr_xing.mp3"));
    Bytes mono = ts::ReadFile(ts::FixturePath("mp3/mono_mpeg2_22050.mp3"));
    // lame's Xing frame, the first frame: cut away, the rest is VBR without one.
    uint32_t xing = Mp3StreamInfo::FrameLength(vbr.data());
    struct {
        const char* name;
        Bytes file;
        int rate; // of the first segment; the later ones are counted at their own
    } cases[] = {
        {"cbr", cbr, 44100},
        {"vbr_xing", vbr, 44100},
        {"vbr_without_xing", Bytes(vbr.begin() + xing, vbr.end()), 44100},
        {"small_info_frame_without_count", SmallInfoFrameWithoutCount(cbr), 44100},
        {"mono_mpeg2", mono, 22050},
        {"id3v2", ts::ReadFile(ts::FixturePath("mp3/id3v2.mp3")), 44100},
        {"garbage_between", ts::ReadFile(ts::FixturePath("mp3/garbage_between.mp3")), 44100},
        {"truncated", ts::ReadFile(ts::FixturePath("mp3/truncated.mp3")), 44100},
        {"layer2", ts::ReadFile(ts::FixturePath("mp3/layer2.mp3")), 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / (std::string(c.name) + ".mp3");
        ts::WriteFile(path, c.file);
        ts::Pcm decoded;
        ASSERT_TRUE(ts::DecodeWithMpg123(path, decoded));
        ASSERT_EQ(decoded.rate, c.rate);
        double ms = 1000.0 * decoded.samples.size() / decoded.channels / decoded.rate;
        EXPECT_NEAR(double(Mp3StreamInfo::DurationMs(DualString(ts::Utf16(path).c_str()))), ms, 2.0);
    }
    // Joined: the sum of the two.
    std::string joined = dir / "joined.mp3";
    ts::WriteFile(joined, ts::Concat({mono, cbr}));
    int64_t sum = Mp3StreamInfo::DurationMs(DualString(ts::Utf16(dir / "mono_mpeg2.mp3").c_str())) +
                  Mp3StreamInfo::DurationMs(DualString(ts::Utf16(dir / "cbr.mp3").c_str()));
    // The second file's Info frame counts as audio in mid-stream (26 ms).
    EXPECT_NEAR(double(Mp3StreamInfo::DurationMs(DualString(ts::Utf16(joined).c_str()))), double(sum + 26), 2.0);
    EXPECT_EQ(Mp3StreamInfo::DurationMs(DualString(ts::Utf16(dir / "missing.mp3").c_str())), -1);
}

TEST(Mp3StreamInfo, SmallInfoFrameDoesNotGiveTheStreamItsBitrate)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "in.mp3", SmallInfoFrameWithoutCount(ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"))));
    Mp3StreamInfo info;
    ASSERT_TRUE(info.Open(DualString(ts::Utf16(dir / "in.mp3").c_str())));
    EXPECT_TRUE(info.TagFrame());
    EXPECT_FALSE(info.VbrFound());
    EXPECT_EQ(info.BitrateKbps(), 128);
}
