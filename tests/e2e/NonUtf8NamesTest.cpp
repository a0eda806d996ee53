// File names whose bytes are not UTF-8 (Latin-1 names from old archives) go
// through the API as UTF-16 with each such byte as U+DC00 + byte, and every
// file the conversion touches has exactly those bytes in its name: source,
// destination, the temporary file in a Latin-1 directory, the Trash. UTF-16
// that stands for no bytes fails with a clear reason and touches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../cli/CliTestSupport.h" // durations by ffprobe
#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

// The UTF-16 of a name whose non-ASCII bytes are all single Latin-1 bytes.
std::u16string Latin1(const std::string& bytes)
{
    std::u16string wide;
    for (unsigned char c : bytes)
        wide += static_cast<char16_t>(c < 0x80 ? c : 0xDC00 + c);
    return wide;
}

// How the failure text shows a name: UTF-8, unpaired surrogates as \uXXXX
// (the names here have no pairs).
std::string Shown(const std::u16string& wide)
{
    std::string out;
    for (char16_t c : wide) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

const std::string kFolder = "r\xE9pertoire";

struct Route {
    Kind from, to;
};

class NonUtf8Names : public testing::TestWithParam<Route> {};

TEST_P(NonUtf8Names, ConvertWritesAndRecyclesUnderTheSameBytes)
{
    const Route& route = GetParam();
    ts::TempDir dir;
    std::filesystem::create_directory(dir / kFolder);
    const std::string sourceName = std::string("caf\xE9.") + ch::Name(route.from);
    const std::string destinationName = std::string("\xFFsortie\xE9.") + ch::Name(route.to);
    const std::string source = dir / (kFolder + "/" + sourceName);
    const std::string destination = dir / (kFolder + "/" + destinationName);
    ASSERT_TRUE(ch::MakeSource(route.from, source, 1.0));

    ch::Job job("", "", route.to, SONOMILL_RECYCLE_SOURCE);
    job.source = ts::Utf16(dir.path()) + Latin1("/" + kFolder + "/" + sourceName);
    job.destination = ts::Utf16(dir.path()) + Latin1("/" + kFolder + "/" + destinationName);
    job.job.sourcePath = job.source.c_str();
    job.job.destinationPath = job.destination.c_str();
    if (route.to == Kind::Mp3) { // the VBR header is written by path
        job.job.vbrEnabled = 1;
        job.job.vbrMinBitrate = 32;
        job.job.vbrMaxBitrate = 320;
        job.job.vbrQuality = 4;
    }

    SonomillSourceInfo info{};
    ASSERT_EQ(GetSourceInfo(job.source.c_str(), &info), 0);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_NEAR(static_cast<double>(info.durationMs), 1000, 80);

    ASSERT_EQ(job.Convert(), 0) << GetLastErrorText();
    EXPECT_EQ(ch::Listing(dir / kFolder), std::vector<std::string>{destinationName});
    std::string why;
    EXPECT_TRUE(ch::ValidOutput(destination, route.to, &why)) << why;
    EXPECT_NEAR(cli_test::DurationSeconds(destination), 1.0, 0.1);
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{sourceName});
    if (route.to == Kind::Mp3) {
        // The tag frame rewritten at the end holds the frame count.
        auto bytes = ts::ReadFile(destination);
        std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096));
        size_t tag = head.find("Xing");
        ASSERT_NE(tag, std::string::npos);
        auto be32 = [&](size_t at) {
            return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        };
        ASSERT_TRUE(be32(tag + 4) & 1);
        EXPECT_GT(be32(tag + 8), 30u); // 1 s at 44100 Hz: about 38 frames
    }

    SonomillSourceInfo written{};
    ASSERT_EQ(GetSourceInfo(job.destination.c_str(), &written), 0);
    EXPECT_EQ(written.sampleRate, 44100u);
}

INSTANTIATE_TEST_SUITE_P(Routes, NonUtf8Names,
                         testing::Values(Route{Kind::Wav, Kind::Mp3}, Route{Kind::Mp3, Kind::Ogg},
                                         Route{Kind::Ogg, Kind::Wma}, Route{Kind::Wma, Kind::Wav}),
                         [](const auto& info) {
                             return std::string(ch::Name(info.param.from)) + "_to_" + ch::Name(info.param.to);
                         });

// The temporary file of a failed conversion goes to the Trash from a Latin-1
// directory (a VBR job whose header cannot be written, once the audio is in).
TEST(NonUtf8NamesFailing, TheTemporaryFileGoesToTheTrash)
{
    ts::TempDir dir;
    std::filesystem::create_directory(dir / kFolder);
    ASSERT_TRUE(ch::MakeSource(Kind::Wav, dir / (kFolder + "/caf\xE9.wav"), 0.5));
    ch::Job job("", "", Kind::Mp3);
    job.source = ts::Utf16(dir.path()) + Latin1("/" + kFolder + "/caf\xE9.wav");
    job.destination = ts::Utf16(dir.path()) + Latin1("/" + kFolder + "/caf\xE9.mp3");
    job.job.sourcePath = job.source.c_str();
    job.job.destinationPath = job.destination.c_str();
    job.job.vbrEnabled = 1;
    job.job.vbrMinBitrate = 96;
    job.job.vbrMaxBitrate = 256;
    job.job.vbrQuality = 4;
    EXPECT_EQ(job.Convert(std::string(SONOMILL_TEST_BINARY_DIR) + "modules/vbr_header_fails/"), -1);
    EXPECT_EQ(ch::Listing(dir / kFolder), std::vector<std::string>{"caf\xE9.wav"});
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    auto info = ts::ReadFile(dir.path() + "/data/Trash/info/__temp__.wav.trashinfo");
    EXPECT_NE(std::string(info.begin(), info.end()).find("r%E9pertoire/__temp__.wav"), std::string::npos);
}

// Names without a byte form: ConvertFile says so and touches nothing, not
// even the file "café.wav" that the escapes U+DCC3 U+DCA9 would spell.
TEST(NonUtf8NamesFailing, NamesWithoutBytesAreRefusedClearly)
{
    ts::TempDir dir;
    ASSERT_TRUE(ch::MakeSource(Kind::Wav, dir / "caf\xC3\xA9.wav", 0.5));
    ASSERT_TRUE(ch::MakeSource(Kind::Wav, dir / "in.wav", 0.5));
    const uint64_t spelled = ch::Fingerprint(dir / "caf\xC3\xA9.wav");
    const std::u16string base = ts::Utf16(dir.path()) + u"/";
    const std::u16string bad[] = {u"caf\xD800.wav", u"caf\xDCC3\xDCA9.wav", u"caf\xDC41.wav", u"caf\xDFFF.wav"};
    for (const auto& name : bad) {
        for (bool asSource : {true, false}) {
            SCOPED_TRACE(std::string(asSource ? "source " : "destination ") + Shown(name));
            ch::Job job("", "", Kind::Wav);
            job.source = base + (asSource ? name : u"in.wav");
            job.destination = base + (asSource ? u"out.wav" : name);
            job.job.sourcePath = job.source.c_str();
            job.job.destinationPath = job.destination.c_str();
            EXPECT_EQ(job.Convert(), -1);
            std::string why = GetLastErrorText();
            EXPECT_EQ(why.rfind("cannot represent the file name " + Shown(base + name), 0), 0u) << why;
            EXPECT_EQ(ch::Listing(dir.path()), (std::vector<std::string>{"caf\xC3\xA9.wav", "in.wav"}));
            EXPECT_EQ(ch::Fingerprint(dir / "caf\xC3\xA9.wav"), spelled);
            EXPECT_TRUE(dir.Trash().empty());
        }
        SonomillSourceInfo info{};
        EXPECT_EQ(GetSourceInfo((base + name).c_str(), &info), -1);
        EXPECT_EQ(info.channels, 0u);
    }
}

} // namespace
