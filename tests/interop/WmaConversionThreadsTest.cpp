// Pause from host threads while a WMA source is decoded on the Windows Media
// reader's thread: everything arrives after the second Pause, and many calls
// from several threads at once (run under ThreadSanitizer too) leave the
// conversion complete, or stopped with the code of the last Cancel. (The
// cancel codes and what each leaves are in SourceKindsThreadsTest.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "../e2e/ConversionHarness.h"
#include "ConversionThread.h"
#include "WmaFixtures.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 120; // long enough to be paused before it ends
constexpr long kWmaFrame = 2048;

class WmaConversionThreads : public testing::Test {
protected:
    void SetUp() override
    {
        source = dir / "in.wma";
        destination = dir / "out.wav";
        ASSERT_TRUE(ts::MakeWma(source, ts::ToneInput(kRate, 2, kSeconds), "-c:a wmav2 -b:a 32k"));
        ts::Pcm reference;
        ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
        fullFrames = static_cast<long>(reference.samples.size()) / 2;
        ts::WriteFile(destination, std::string("the old destination"));
    }

    // Starts the conversion on a thread of its own and returns once the
    // reader is delivering (this thread is the host's other thread).
    void Start()
    {
        conversion = std::make_unique<ts::ConversionThread>(job.job, ts::ModuleDir());
        ASSERT_TRUE(conversion->WaitForProgress());
    }

    long OutputFrames()
    {
        ts::Pcm out;
        EXPECT_TRUE(ts::ReadWav(destination, out));
        EXPECT_EQ(out.rate, kRate);
        EXPECT_EQ(out.channels, 2);
        return static_cast<long>(out.samples.size()) / 2;
    }

    ts::TempDir dir;
    std::string source, destination;
    long fullFrames = 0;
    ch::Job job{dir / "in.wma", dir / "out.wav", ch::Kind::Wav};
    std::unique_ptr<ts::ConversionThread> conversion;
};

// Several host threads toggling the pause and reading the progress.
void Storm(int threads, int rounds)
{
    ts::HostStorm(threads, rounds, [](int thread, int round) {
        Pause();
        EXPECT_GE(GetFileStatus(), 0);
        if ((round + thread) % 7 == 0)
            std::this_thread::sleep_for(1ms);
    });
}

TEST_F(WmaConversionThreads, SecondPauseResumesAndEverythingArrives)
{
    Start();
    ASSERT_EQ(Pause(), 1);
    int32_t at = 0;
    EXPECT_TRUE(conversion->HoldsPosition(200ms, &at)) << "the position moved while paused";
    EXPECT_GT(at, 0);
    EXPECT_LT(at, kSeconds * 1000);
    EXPECT_EQ(Pause(), 0);
    EXPECT_EQ(conversion->Finish("the end of the conversion after the second Pause", 120s), 0) << GetLastErrorText();
    EXPECT_LE(std::labs(OutputFrames() - fullFrames), kWmaFrame);
    EXPECT_TRUE(dir.Trash().empty());
}

TEST_F(WmaConversionThreads, ManyPausesFromSeveralThreadsThenItCompletes)
{
    Start();
    Storm(4, 60);
    // However the toggles fell, leave the conversion running.
    if (Pause() == 1)
        Pause();
    EXPECT_EQ(conversion->Finish("the end of the conversion after the storm", 120s), 0) << GetLastErrorText();
    EXPECT_LE(std::labs(OutputFrames() - fullFrames), kWmaFrame);
}

TEST_F(WmaConversionThreads, CancelAmidManyPausesEndsTheConversionWithItsCode)
{
    Start();
    std::thread canceller([] {
        std::this_thread::sleep_for(5ms);
        Cancel(1);
        Cancel(2);
    });
    Storm(3, 40);
    canceller.join();
    // Paused or not, a stopped reader ends the run.
    EXPECT_EQ(conversion->Finish("Cancel(2) amid the pauses"), 2);
    EXPECT_LT(OutputFrames(), fullFrames);
}

} // namespace
