// The end of an MP3 conversion: a VBR file whose Xing header cannot be
// written is a failed conversion (-1, the reason given, the previous
// destination kept), not a file that players cannot measure or seek in. The
// fault comes from an encoder library over the real one whose
// beWriteVBRHeader fails; the same library converts a CBR job, and the real
// one writes the header into a VBR file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

const std::string kPrevious = "the previous destination";

std::string FailingVbrHeaderLibrary() { return std::string(SONOMILL_TEST_BINARY_DIR) + "modules/vbr_header_fails/"; }

struct FinishCase {
    const char* name;
    bool vbr;
    bool failingHeader; // through the library whose VBR header fails
    int32_t result;
};

const FinishCase kCases[] = {
    {"VbrHeaderFails", true, true, -1},
    {"CbrNeedsNoHeader", false, true, 0},
    {"VbrHeaderWritten", true, false, 0},
};

class Mp3Finish : public testing::TestWithParam<FinishCase> {};

TEST_P(Mp3Finish, AVbrFileWithoutItsHeaderFails)
{
    const FinishCase& c = GetParam();
    ts::TempDir dir;
    std::filesystem::create_directories(dir / "out");
    const std::string source = dir / "in.wav";
    ASSERT_TRUE(ch::MakeSource(Kind::Wav, source, 2));
    const std::string destination = dir / "out/a.mp3";
    ts::WriteFile(destination, kPrevious);

    ch::Outcome outcome = ch::RunInChild([&](std::string&) {
        ch::Job job(source, destination, Kind::Mp3);
        if (c.vbr) {
            job.job.vbrEnabled = 1;
            job.job.vbrMinBitrate = 96;
            job.job.vbrMaxBitrate = 256;
            job.job.vbrQuality = 4;
        }
        return c.failingHeader ? job.Convert(FailingVbrHeaderLibrary()) : job.Convert();
    });
    ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
    ASSERT_EQ(outcome.result, c.result) << outcome.Describe();
    EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{"a.mp3"});
    auto bytes = ts::ReadFile(destination);
    if (c.result < 0) {
        EXPECT_NE(outcome.error.find("VBR header"), std::string::npos) << outcome.error;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPrevious);
        EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
        return;
    }
    // Decoded whole: the 2 seconds, give or take the encoder's delay and padding.
    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(destination, decoded));
    ASSERT_EQ(decoded.channels, 2);
    EXPECT_NEAR(static_cast<double>(decoded.samples.size()) / 2 / decoded.rate, 2.0, 0.1);
    if (c.vbr) {
        // The first frame is the header: "Xing" within its first 40 bytes.
        const std::string front(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
        EXPECT_NE(front.find("Xing"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, Mp3Finish, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FinishCase>& info) { return std::string(info.param.name); });

} // namespace
