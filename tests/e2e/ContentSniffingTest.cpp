// A source is read as what its content is, whatever it is named: each kind
// of content under each kind of name (and under new, odd and unknown
// extensions) is identified by GetSourceInfo and converted by ConvertFile,
// and the converted PCM is that of the same content under its own name and
// close to what ffmpeg decodes from it. Content that shows no kind clearly
// takes the kind of its extension when that kind's reader finds audio in
// it; content of no kind fails with its reason and leaves no destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

constexpr const char* kNoKind = "not a WAV, MP3, WMA or Ogg Vorbis file";

// The contents the cases copy under other names.
enum class Content { Wav, Mp3, Ogg, Wma, Mp2, Mp3BehindJunk, StereoMp3BehindJunk, Random, Text };

struct Material {
    ts::TempDir dir;
    bool made = true;

    std::string Path(Content content) const
    {
        static const char* const kNames[] = {"wav.wav",     "mp3.mp3",    "ogg.ogg",   "wma.wma",
                                             "mp2.mp2",     "junk.mp3",   "junk_stereo.mp3", "random.bin",
                                             "text.txt"};
        return dir / kNames[static_cast<int>(content)];
    }

    Material()
    {
        made = ch::MakeSource(Kind::Wav, Path(Content::Wav), 1.0) && ch::MakeSource(Kind::Mp3, Path(Content::Mp3), 1.0) &&
               ch::MakeSource(Kind::Ogg, Path(Content::Ogg), 1.0) && ch::MakeSource(Kind::Wma, Path(Content::Wma), 1.0);
        made = made && ts::Run("ffmpeg -v error -y -i " + ts::Quote(Path(Content::Wav)) + " -c:a mp2 -b:a 192k -f mp2 " +
                               ts::Quote(Path(Content::Mp2))) == 0;
        // Zeros hold no frame sync: the first bytes show no kind, the MP3
        // reader finds the stream behind them.
        std::vector<uint8_t> zeros(20000, 0);
        ts::WriteFile(Path(Content::Mp3BehindJunk), ts::Concat({zeros, ts::ReadFile(Path(Content::Mp3))}));
        // Plain stereo: its channel mode is 0, which the probe record carries
        // as nChannels; a probe that found audio must still count.
        std::string stereo = dir / "stereo.mp3";
        made = made && ts::Run("lame --quiet -m s -b 128 " + ts::Quote(Path(Content::Wav)) + " " + ts::Quote(stereo)) == 0;
        ts::WriteFile(Path(Content::StereoMp3BehindJunk), ts::Concat({zeros, ts::ReadFile(stereo)}));
        std::mt19937 generator(7);
        std::vector<uint8_t> noise(200000);
        for (auto& byte : noise)
            byte = static_cast<uint8_t>(generator());
        ts::WriteFile(Path(Content::Random), noise);
        ts::WriteFile(Path(Content::Text), std::string("a note, not audio\n"));
    }
};

const Material& Sources()
{
    static const Material material;
    return material;
}

struct Case {
    Content content;
    const char* name;
    int32_t sourceType; // 0: of no kind
};

const Case kCases[] = {
    {Content::Wav, "a.mp3", SONOMILL_SOURCE_WAV},
    {Content::Wav, "a.wma", SONOMILL_SOURCE_WAV},
    {Content::Wav, "a.ogg", SONOMILL_SOURCE_WAV},
    {Content::Wav, "a.bin", SONOMILL_SOURCE_WAV},
    {Content::Wav, "a.wave", SONOMILL_SOURCE_WAV},
    {Content::Wav, "A.WAVE", SONOMILL_SOURCE_WAV},
    {Content::Wav, "noextension", SONOMILL_SOURCE_WAV},
    {Content::Mp3, "a.wav", SONOMILL_SOURCE_MP3},
    {Content::Mp3, "a.ogg", SONOMILL_SOURCE_MP3},
    {Content::Mp3, "a.bin", SONOMILL_SOURCE_MP3},
    {Content::Mp3, "a.mpga", SONOMILL_SOURCE_MP3},
    {Content::Mp2, "a.mp2", SONOMILL_SOURCE_MP3},
    {Content::Mp2, "a.wav", SONOMILL_SOURCE_MP3},
    {Content::Ogg, "a.wma", SONOMILL_SOURCE_OGG},
    {Content::Ogg, "a.mp3", SONOMILL_SOURCE_OGG},
    {Content::Ogg, "a.bin", SONOMILL_SOURCE_OGG},
    {Content::Ogg, "a.oga", SONOMILL_SOURCE_OGG},
    {Content::Wma, "a.ogg", SONOMILL_SOURCE_WMA},
    {Content::Wma, "a.wav", SONOMILL_SOURCE_WMA},
    {Content::Wma, "a.bin", SONOMILL_SOURCE_WMA},
    {Content::Wma, "a.asf", SONOMILL_SOURCE_WMA},
    // No kind in the first bytes: the extension decides, if its reader agrees.
    {Content::Mp3BehindJunk, "a.mp3", SONOMILL_SOURCE_MP3},
    {Content::Mp3BehindJunk, "a.wav", SONOMILL_SOURCE_UNKNOWN},
    {Content::Mp3BehindJunk, "a.bin", SONOMILL_SOURCE_UNKNOWN},
    {Content::StereoMp3BehindJunk, "a.mp3", SONOMILL_SOURCE_MP3},
    // Content of no kind, whatever the name.
    {Content::Random, "a.bin", SONOMILL_SOURCE_UNKNOWN},
    {Content::Random, "a.mp3", SONOMILL_SOURCE_UNKNOWN},
    {Content::Random, "a.wav", SONOMILL_SOURCE_UNKNOWN},
    {Content::Random, "a.ogg", SONOMILL_SOURCE_UNKNOWN},
    {Content::Random, "a.wma", SONOMILL_SOURCE_UNKNOWN},
    {Content::Text, "a.mp3", SONOMILL_SOURCE_UNKNOWN},
};

// The PCM ConvertFile makes of `source` as 44.1 kHz stereo 16-bit WAV, or
// the result code when it fails.
int32_t ConvertToPcm(const std::string& source, const std::string& destination, ts::Pcm& pcm)
{
    ch::Job job(source, destination, Kind::Wav);
    int32_t result = job.Convert();
    if (result == 0 && !ts::ReadWav(destination, pcm))
        ADD_FAILURE() << "no WAV at " << destination;
    return result;
}

struct Fidelity {
    Content content;
    int maxLag;
    double minSnr; // against ffmpeg's decoding of the same bytes
};
const Fidelity kFidelity[] = {
    {Content::Wav, 0, 90},     {Content::Mp3, 1152, 60}, {Content::Mp2, 1152, 60},
    {Content::Mp3BehindJunk, 1152, 60}, {Content::StereoMp3BehindJunk, 1152, 60}, {Content::Ogg, 64, 60},
    {Content::Wma, 64, 40},
};

// The format tag GetSourceInfo reports for each content: MPEG Layer II is
// not Layer III's tag.
const struct {
    Content content;
    uint32_t formatTag;
} kFormatTags[] = {
    {Content::Wav, 0x0001},           {Content::Mp3, 0x0055}, {Content::Mp2, 0x0050},
    {Content::Mp3BehindJunk, 0x0055}, {Content::Ogg, 0x674F}, {Content::Wma, 0x0161},
};

class ContentSniffing : public testing::TestWithParam<Case> {};

TEST_P(ContentSniffing, TheContentDecidesTheKind)
{
    const Case& c = GetParam();
    const Material& sources = Sources();
    ASSERT_TRUE(sources.made) << "cannot make the sources (lame, oggenc, ffmpeg)";
    ts::TempDir dir;
    const std::string source = dir / c.name;
    ts::WriteFile(source, ts::ReadFile(sources.Path(c.content)));

    SonomillSourceInfo info{};
    std::u16string wide = ts::Utf16(source);
    int32_t known = GetSourceInfo(wide.c_str(), &info);
    EXPECT_EQ(info.sourceType, c.sourceType);
    EXPECT_EQ(known, c.sourceType == SONOMILL_SOURCE_UNKNOWN ? -1 : 0);
    for (const auto& tag : kFormatTags) {
        if (tag.content == c.content && known == 0) {
            EXPECT_EQ(info.formatTag, tag.formatTag);
        }
    }

    const std::string destination = dir / "out.wav";
    ts::Pcm ours;
    int32_t result = ConvertToPcm(source, destination, ours);
    if (c.sourceType == SONOMILL_SOURCE_UNKNOWN) {
        EXPECT_EQ(result, -1);
        EXPECT_NE(std::string(GetLastErrorText()).find(kNoKind), std::string::npos) << GetLastErrorText();
        EXPECT_FALSE(ts::FileExists(destination));
        EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
        EXPECT_TRUE(dir.Trash().empty());
        return;
    }
    ASSERT_EQ(result, 0) << GetLastErrorText();
    EXPECT_EQ(ours.rate, 44100);
    EXPECT_EQ(ours.channels, 2);

    // The same bytes under their own name give the same PCM.
    ts::Pcm named;
    ASSERT_EQ(ConvertToPcm(sources.Path(c.content), dir / "named.wav", named), 0) << GetLastErrorText();
    EXPECT_EQ(ours.samples, named.samples);

    // And they are what an independent decoder hears in them.
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(sources.Path(c.content), reference));
    for (const auto& f : kFidelity) {
        if (f.content == c.content) {
            EXPECT_GT(ts::SnrDb(reference, ours, f.maxLag), f.minSnr);
        }
    }
}

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    static const char* const kContents[] = {"wav",    "mp3", "ogg", "wma", "mp2", "mp3_behind_junk", "stereo_mp3_behind_junk",
                                            "random", "text"};
    std::string name = std::string(kContents[static_cast<int>(info.param.content)]) + "_named_" + info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ContentSniffing, testing::ValuesIn(kCases), CaseName);

} // namespace
