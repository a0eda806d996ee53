// Sources that hold no audio to convert: an MP3 of tags only (with or
// without the encoder's Info frame), a WAV whose data chunk is empty, an Ogg
// Vorbis file of its three headers only, a WMA file without packets. To
// every output kind the call returns -1 with "no audio in" and the source
// path as the host gave it; no destination appears, and a previous one keeps
// its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

const std::string kPrevious = "the previous destination";

const char* const kSources[] = {
    "mp3_id3v2_only.mp3",          // an ID3v2 tag and nothing behind it
    "mp3_tags_and_info_frame.mp3", // as ffmpeg writes an empty input: tag and Info frame
    "wav_empty_data.wav",
    "wav_header_only.wav",
    "ogg_headers_only.ogg",
    "wma_headers_only.wma", // a data object without packets
};

struct NoAudioCase {
    std::string source; // in tests/fixtures/bad/
    Kind output;
};

std::vector<NoAudioCase> Cases()
{
    std::vector<NoAudioCase> cases;
    for (const char* source : kSources)
        for (Kind output : ch::kKinds)
            cases.push_back({source, output});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<NoAudioCase>& info)
{
    std::string name = info.param.source + "_to_" + ch::Name(info.param.output);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class NoAudio : public testing::TestWithParam<NoAudioCase> {};

TEST_P(NoAudio, FailsAndLeavesTheDestinationAsItWas)
{
    const NoAudioCase& c = GetParam();
    ts::TempDir dir;
    std::filesystem::create_directories(dir / "out");
    const std::string source = dir / c.source;
    std::filesystem::copy_file(ts::FixturePath("bad/" + c.source), source);
    const uint64_t sourcePrint = ch::Fingerprint(source);
    const std::string name = std::string("a.") + ch::Name(c.output);
    const std::string destination = dir / ("out/" + name);

    for (bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "over a previous destination" : "without a destination");
        if (previous)
            ts::WriteFile(destination, kPrevious);
        ch::Outcome outcome =
            ch::RunInChild([&](std::string&) { return ch::Job(source, destination, c.output).Convert(); });
        ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
        EXPECT_EQ(outcome.result, -1) << outcome.Describe();
        EXPECT_EQ(outcome.error, "no audio in " + source);
        if (previous) {
            auto bytes = ts::ReadFile(destination);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPrevious);
            EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{name});
        } else {
            EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{});
        }
        EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, NoAudio, testing::ValuesIn(Cases()), CaseName);

// The same source with one sample frame converts: the check is for no audio
// at all, not for little.
TEST(NoAudioEdge, OneSampleFrameConverts)
{
    ts::TempDir dir;
    const std::string source = dir / "in.wav";
    ts::WriteWav16(source, 44100, 2, {1000, -1000});
    for (Kind output : {Kind::Wav, Kind::Ogg}) {
        const std::string destination = dir / (std::string("a.") + ch::Name(output));
        ch::Outcome outcome =
            ch::RunInChild([&](std::string&) { return ch::Job(source, destination, output).Convert(); });
        EXPECT_EQ(outcome.result, 0) << ch::Name(output) << " " << outcome.Describe();
        EXPECT_TRUE(ts::FileExists(destination)) << ch::Name(output);
    }
}

} // namespace
