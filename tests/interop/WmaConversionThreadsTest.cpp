// Pause and Cancel from host threads while a WMA source is decoded on the
// Windows Media reader's thread: the results and outputs each gives, and
// many calls from several threads at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;
constexpr long kWmaFrame = 2048;

class WmaConversionThreads : public testing::Test {
protected:
    void SetUp() override
    {
        source = dir / "in.wma";
        destination = dir / "out.wav";
        ASSERT_EQ(ts::Run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t)"
                          ":s=44100:d=" + std::to_string(kSeconds) + "\" -c:a wmav2 -b:a 32k " + ts::Quote(source)),
                  0);
        ts::Pcm reference;
        ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
        fullFrames = static_cast<long>(reference.samples.size()) / 2;
        ts::WriteFile(destination, std::string("the old destination"));
    }

    // Starts the conversion on a thread of its own and returns once the
    // reader is delivering (this thread is the host's other thread).
    void Start(uint32_t flags)
    {
        src16 = ts::Utf16(source);
        dst16 = ts::Utf16(destination);
        job = ConvertJob{};
        job.sourcePath = src16.c_str();
        job.destinationPath = dst16.c_str();
        job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
        job.outputFormat.nChannels = 2;
        job.outputFormat.nSamplesPerSec = kRate;
        job.outputFormat.wBitsPerSample = 16;
        job.flags = flags;
        worker = std::thread([this] {
            result = ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str());
            done = true;
        });
        while (GetFileStatus() == 0 && !done)
            std::this_thread::yield();
        ASSERT_FALSE(done.load()) << "the conversion ended before the host could act";
    }

    // Starts, pauses, and checks that the conversion stands still.
    void StartPaused(uint32_t flags)
    {
        Start(flags);
        ASSERT_EQ(Pause(), 1);
        int32_t at = ts::Settled(GetFileStatus); // what was on its way arrives
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(GetFileStatus(), at);
        EXPECT_GT(at, 0);
        EXPECT_LT(at, kSeconds * 1000);
        EXPECT_FALSE(done.load());
    }

    int32_t Finish()
    {
        worker.join();
        return result;
    }

    long OutputFrames()
    {
        ts::Pcm out;
        EXPECT_TRUE(ts::ReadWav(destination, out));
        EXPECT_EQ(out.rate, kRate);
        EXPECT_EQ(out.channels, 2);
        return static_cast<long>(out.samples.size()) / 2;
    }

    bool DestinationUntouched()
    {
        auto bytes = ts::ReadFile(destination);
        return std::string(bytes.begin(), bytes.end()) == "the old destination";
    }

    ts::TempDir dir;
    std::string source, destination;
    long fullFrames = 0;
    std::u16string src16, dst16;
    ConvertJob job{};
    std::thread worker;
    std::atomic<int32_t> result{-100};
    std::atomic<bool> done{false};
};

TEST_F(WmaConversionThreads, SecondPauseResumesAndEverythingArrives)
{
    StartPaused(0);
    EXPECT_EQ(Pause(), 0);
    EXPECT_EQ(Finish(), 0) << GetLastErrorText();
    EXPECT_LE(std::labs(OutputFrames() - fullFrames), kWmaFrame);
    EXPECT_TRUE(dir.Trash().empty());
}

TEST_F(WmaConversionThreads, CancelOneWhilePausedKeepsWhatWasDecoded)
{
    StartPaused(0);
    Cancel(1);
    EXPECT_EQ(Finish(), 1);
    long frames = OutputFrames();
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, fullFrames / 2);
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_TRUE(ts::FileExists(source));
}

TEST_F(WmaConversionThreads, CancelOneWithDiscardStoppedLeavesTheDestination)
{
    StartPaused(SONOMILL_DISCARD_STOPPED);
    Cancel(1);
    EXPECT_EQ(Finish(), 1);
    EXPECT_TRUE(DestinationUntouched());
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
}

TEST_F(WmaConversionThreads, CancelZeroCompletesLikeAFinishedConversion)
{
    StartPaused(SONOMILL_RECYCLE_SOURCE | SONOMILL_DISCARD_STOPPED);
    Cancel(0);
    EXPECT_EQ(Finish(), 0);
    long frames = OutputFrames();
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, fullFrames / 2);
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"in.wma"});
    EXPECT_FALSE(ts::FileExists(source));
}

TEST_F(WmaConversionThreads, CancelWhileRunningEndsTheConversion)
{
    Start(0);
    Cancel(2);
    EXPECT_EQ(Finish(), 2);
    EXPECT_LT(OutputFrames(), fullFrames);
}

// Several host threads toggling the pause and reading the progress.
void Storm(int threads, int rounds)
{
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t)
        hosts.emplace_back([rounds, t] {
            for (int i = 0; i < rounds; ++i) {
                Pause();
                EXPECT_GE(GetFileStatus(), 0);
                if ((i + t) % 7 == 0)
                    std::this_thread::sleep_for(1ms);
            }
        });
    for (auto& host : hosts)
        host.join();
}

TEST_F(WmaConversionThreads, ManyPausesFromSeveralThreadsThenItCompletes)
{
    Start(0);
    Storm(4, 60);
    // However the toggles fell, leave the conversion running.
    if (Pause() == 1)
        Pause();
    EXPECT_EQ(Finish(), 0) << GetLastErrorText();
    EXPECT_LE(std::labs(OutputFrames() - fullFrames), kWmaFrame);
}

TEST_F(WmaConversionThreads, CancelAmidManyPausesEndsTheConversionWithItsCode)
{
    Start(0);
    std::thread canceller([] {
        std::this_thread::sleep_for(5ms);
        Cancel(1);
        Cancel(2);
    });
    Storm(3, 40);
    canceller.join();
    EXPECT_EQ(Finish(), 2); // paused or not, a stopped reader ends the run
    EXPECT_LT(OutputFrames(), fullFrames);
}

} // namespace
