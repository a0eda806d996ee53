// Every file of tests/fixtures/bad/ (cut short, empty, random, with huge or
// impossible fields, misnamed; see make_bad.sh, plus what the fuzzers found)
// converted to every output kind, each in a child process bounded by a
// watchdog: the result is -1 or a valid output (by ffprobe and ffmpeg's
// decode), never a crash, a hang, a leak or a damaged destination, and the
// source keeps its bytes. The good_* files are the controls: they convert,
// and so do the misnamed *_named.* ones; random bytes are of no kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

const std::string kPrevious = "the previous destination";

struct BadCase {
    std::string file; // name in tests/fixtures/bad/
    Kind output;
};

std::vector<BadCase> BadCases()
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ts::FixturePath("bad"), error))
        if (entry.is_regular_file() && entry.path().extension() != ".sh")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<BadCase> cases;
    for (const auto& file : files)
        for (Kind output : ch::kKinds)
            cases.push_back({file, output});
    return cases;
}

std::string BadCaseName(const testing::TestParamInfo<BadCase>& info)
{
    std::string name = info.param.file + "_to_" + ch::Name(info.param.output);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, FailsOrWritesAValidFile)
{
    const BadCase& c = GetParam();
    ts::TempDir dir;
    std::filesystem::create_directories(dir / "out");
    const std::string fixture = ts::FixturePath("bad/" + c.file);
    const std::string source = dir / c.file;
    std::filesystem::copy_file(fixture, source);
    const uint64_t sourcePrint = ch::Fingerprint(fixture);
    const std::string name = std::string("a.") + ch::Name(c.output);
    const std::string destination = dir / ("out/" + name);
    ts::WriteFile(destination, kPrevious);

    ch::Outcome outcome = ch::RunInChild([&](std::string&) { return ch::Job(source, destination, c.output).Convert(); });

    ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
    ASSERT_TRUE(outcome.result == 0 || outcome.result == -1) << outcome.Describe();
    if (outcome.result == 0) {
        std::string why;
        EXPECT_TRUE(ch::ValidOutput(destination, c.output, &why)) << why;
        EXPECT_TRUE(dir.Trash().empty());
    } else {
        EXPECT_NE(outcome.error, "") << "a failure without a reason";
        auto bytes = ts::ReadFile(destination);
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == kPrevious)
            << "the destination now holds " << bytes.size() << " bytes";
        auto trash = dir.Trash();
        EXPECT_TRUE(trash.empty() || trash == std::vector<std::string>{"__temp__.wav"});
    }
    if (ts::FileSize(fixture) == 0) {
        EXPECT_EQ(outcome.result, -1) << "an empty file is no source";
    }
    // A misnamed file is read as what its content is, like the good ones.
    if (c.file.rfind("good_", 0) == 0 || c.file.find("_named.") != std::string::npos) {
        EXPECT_EQ(outcome.result, 0) << outcome.Describe();
    }
    // A header claiming a rate no recorder writes fails at once, before a
    // resampler builds its filters for the ratio.
    if (c.file.find("_rate_1ghz.") != std::string::npos) {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_NE(outcome.error.find("at most 768000 Hz converts"), std::string::npos) << outcome.error;
    }
    if (c.file.rfind("random.", 0) == 0) {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_NE(outcome.error.find("not a WAV, MP3, WMA or Ogg Vorbis file"), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{name});
    std::vector<std::string> expected{c.file, "out"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ch::Listing(dir.path()), expected);
    EXPECT_EQ(ch::Fingerprint(source), sourcePrint) << "the source was modified";
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, testing::ValuesIn(BadCases()), BadCaseName);

} // namespace
