// The library writes no attribute of its own into what it converts: ffprobe
// finds no tags in a WAV, MP3 (CBR or VBR), Ogg Vorbis or WMA file it wrote
// (a VBR MP3's LAME header names its encoder, as the codec's own header
// does, and nothing else), the files hold no muxer name ("Lavf") or
// Windows Media attribute, an MP3 has no ID3 tag, an Ogg Vorbis comment
// header holds the vendor string and no comment, and a WAV holds only its
// format and data chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

struct AttributeCase {
    const char* name;
    const char* extension;
    uint16_t outputTag;
    bool vbr;
    const char* allowedTags; // what ffprobe may list, in its flat form
};

const AttributeCase kCases[] = {
    {"Wav", "wav", SONOMILL_OUTPUT_WAV, false, ""},
    {"Mp3", "mp3", SONOMILL_OUTPUT_MP3, false, ""},
    {"Mp3Vbr", "mp3", SONOMILL_OUTPUT_MP3, true, "streams.stream.0.tags.encoder=\"LAME"},
    {"Ogg", "ogg", SONOMILL_OUTPUT_OGG, false, ""},
    {"Wma", "wma", SONOMILL_OUTPUT_WMA, false, ""},
};

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::string Utf16Bytes(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class WrittenAttributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(WrittenAttributes, NoneOfTheLibrarysOwn)
{
    const AttributeCase& c = GetParam();
    ts::TempDir dir;
    const std::string source = dir / "in.wav";
    ts::WriteWav16(source, 44100, 2, ts::TestSignal(44100, 2, 44100));
    const std::string destination = dir / (std::string("out.") + c.extension);
    std::u16string from = ts::Utf16(source), to = ts::Utf16(destination), modules = ts::Utf16(ts::ModuleDir());
    ConvertJob job{};
    job.sourcePath = from.c_str();
    job.destinationPath = to.c_str();
    job.outputFormat.wFormatTag = c.outputTag;
    job.outputFormat.nSamplesPerSec = 44100;
    job.outputFormat.nChannels = 2;
    job.outputFormat.wBitsPerSample = 16;
    if (c.outputTag == SONOMILL_OUTPUT_MP3) {
        job.outputFormat.nChannels = job.mp3Mode = SONOMILL_MP3_JOINT_STEREO;
        job.bitrate = 128;
        job.vbrEnabled = c.vbr;
        job.vbrMinBitrate = 96;
        job.vbrMaxBitrate = 256;
        job.vbrQuality = 4;
    } else if (c.outputTag != SONOMILL_OUTPUT_WAV) {
        job.outputFormat.nAvgBytesPerSec = c.outputTag == SONOMILL_OUTPUT_WMA ? 128 : 4; // kbit/s, quality
    }
    ASSERT_EQ(ConvertFile(&job, modules.c_str()), 0) << GetLastErrorText();

    std::string tags;
    ASSERT_EQ(ts::Run("ffprobe -v error -show_format -show_streams -of flat " + ts::Quote(destination) +
                          " | grep '\\.tags\\.' || true",
                      &tags),
              0);
    if (*c.allowedTags == '\0') {
        EXPECT_EQ(tags, "");
    } else {
        EXPECT_EQ(tags.rfind(c.allowedTags, 0), 0u) << tags;
        EXPECT_EQ(tags.find('\n'), tags.size() - 1) << "more than one tag: " << tags;
    }

    const std::vector<uint8_t> bytes = ts::ReadFile(destination);
    ASSERT_GT(bytes.size(), 200u);
    EXPECT_FALSE(Contains(bytes, "Lavf")) << "the muxer's name";
    EXPECT_FALSE(Contains(bytes, Utf16Bytes("Lavf")));
    EXPECT_FALSE(Contains(bytes, Utf16Bytes("WM/"))) << "a Windows Media attribute";
    const std::string front(bytes.begin(), bytes.begin() + 4);
    if (c.outputTag == SONOMILL_OUTPUT_MP3) {
        EXPECT_NE(front.substr(0, 3), "ID3");
        EXPECT_NE(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    } else if (c.outputTag == SONOMILL_OUTPUT_WAV) {
        // RIFF, WAVE, fmt (16 bytes), data: nothing else.
        EXPECT_EQ(front, "RIFF");
        EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
        const uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<uint32_t>(bytes[43]) << 24;
        EXPECT_EQ(data + 44, bytes.size());
        EXPECT_FALSE(Contains(bytes, "LIST"));
    } else if (c.outputTag == SONOMILL_OUTPUT_OGG) {
        std::string comments, info;
        ASSERT_EQ(ts::Run("vorbiscomment -l " + ts::Quote(destination), &comments), 0);
        EXPECT_EQ(comments, "");
        ASSERT_EQ(ts::Run("ogginfo " + ts::Quote(destination), &info), 0);
        EXPECT_NE(info.find("Vendor: Xiph.Org libVorbis"), std::string::npos) << info;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, WrittenAttributes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

} // namespace
