// The exported calls from several host threads while a conversion runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ThreadsTestRoute.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

const double kSeconds = ch::SourceSeconds(ch::Kind::Wav, ch::Kind::Wav, 60);

// 22050 Hz mono WAV from `from` to `to`.
struct Conversion : ch::Job {
    Conversion(const std::string& from, const std::string& to) : ch::Job(from, to, ch::Kind::Wav)
    {
        job.outputFormat.nChannels = 1;
        job.outputFormat.nSamplesPerSec = 22050;
    }
};

TEST(ExportsThreads, ASecondConversionWhileOneRunsIsRefused)
{
    ts::TempDir dir;
    ASSERT_TRUE(ch::MakeLongSource(ch::Kind::Wav, dir / "long.wav", kSeconds));
    ts::WriteWav16(dir / "short.wav", 8000, 1, ts::TestSignal(8000, 1, 800));
    Conversion first(dir / "long.wav", dir / "a.wav");
    ts::ConversionThread runner(first.job, "");
    ASSERT_TRUE(runner.WaitForProgress());
    ASSERT_EQ(Pause(), 1); // hold it while the second call is made

    Conversion second(dir / "short.wav", dir / "b.wav");
    EXPECT_EQ(ConvertFile(&second.job, nullptr), -1);
    EXPECT_FALSE(ts::FileExists(dir / "b.wav"));

    EXPECT_EQ(Pause(), 0);
    EXPECT_EQ(runner.Finish("the end of the first conversion after the second Pause", 120s), 0);
    ts::Pcm out;
    ASSERT_TRUE(ts::ReadWav(dir / "a.wav", out));
    EXPECT_EQ(out.rate, 22050);
}

TEST(ExportsThreads, ManyHostThreadsPauseCancelAndPollAtOnce)
{
    ts::TempDir dir;
    ASSERT_TRUE(ch::MakeLongSource(ch::Kind::Wav, dir / "long.wav", kSeconds));
    ts::WriteFile(dir / "a.wav", std::string("previous"));
    Conversion conversion(dir / "long.wav", dir / "a.wav");
    conversion.job.flags = SONOMILL_DISCARD_STOPPED;
    ts::ConversionThread runner(conversion.job, "");
    ASSERT_TRUE(runner.WaitForProgress());
    ASSERT_EQ(Pause(), 1);
    // Each host toggles the pause twice in a row: the toggles from all of
    // them add up to an even number, so the conversion ends up paused (and
    // still there to cancel) unless a toggle is lost.
    ts::HostStorm(4, 200, [](int, int) {
        Pause();
        GetFileStatus();
        Pause();
        std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(Pause(), 0) << "a toggle was lost";
    EXPECT_EQ(Pause(), 1);
    Cancel(1);
    EXPECT_EQ(runner.Finish("Cancel(1) of the paused conversion"), 1);
    EXPECT_EQ(ts::FileSize(dir / "a.wav"), 8); // discarded: the destination stays
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    EXPECT_EQ(GetFileStatus(), 0);
}

} // namespace
