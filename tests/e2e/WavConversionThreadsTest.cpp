// Pause from a host thread during a WAV conversion: the conversion stands
// still, and after the second Pause it completes with every frame. (The
// cancel codes and what each leaves are in SourceKindsThreadsTest.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ThreadsTestRoute.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
const double kSeconds = ch::SourceSeconds(ch::Kind::Wav, ch::Kind::Wav, 40);
const int kFrames = static_cast<int>(kRate * kSeconds);

TEST(WavConversionThreads, SecondPauseResumesAndTheConversionCompletes)
{
    ts::TempDir dir;
    std::string source = dir / "in.wav";
    std::string destination = dir / "out.wav";
    ASSERT_TRUE(ch::MakeLongSource(ch::Kind::Wav, source, kSeconds));
    ts::WriteFile(destination, std::string("the old destination"));
    ch::Job job(source, destination, ch::Kind::Wav);
    job.job.outputFormat.nChannels = 1;
    job.job.outputFormat.nSamplesPerSec = 22050;

    ts::ConversionThread conversion(job.job, ts::ModuleDir());
    ASSERT_TRUE(conversion.WaitForProgress());
    ASSERT_EQ(Pause(), 1);
    int32_t at = 0;
    EXPECT_TRUE(conversion.HoldsPosition(200ms, &at)) << "the position moved while paused";
    EXPECT_GT(at, 0);
    EXPECT_LT(at, kFrames / kRate * 1000);

    EXPECT_EQ(Pause(), 0);
    EXPECT_EQ(conversion.Finish("the end of the conversion after the second Pause", 120s), 0);
    ts::Pcm out;
    ASSERT_TRUE(ts::ReadWav(destination, out));
    EXPECT_EQ(out.rate, 22050);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.samples.size(), static_cast<size_t>(kFrames / 2));
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_EQ(GetFileStatus(), 0);
}

} // namespace
