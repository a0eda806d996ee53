// Pause and Cancel from a host thread during a WAV conversion, and what each
// result does with the destination, the temporary file and the source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = kRate * 40; // 7 MB of 16-bit stereo

class WavConversionThreads : public testing::Test {
protected:
    void SetUp() override
    {
        source = dir / "in.wav";
        destination = dir / "out.wav";
        ts::WriteWav16(source, kRate, 2, ts::TestSignal(kRate, 2, kFrames));
        ts::WriteFile(destination, std::string("the old destination"));
    }

    // Runs the conversion on a thread of its own (this thread is the host's
    // other thread); returns once it has started and reported progress, and
    // leaves it paused.
    void StartPaused(uint32_t flags)
    {
        src16 = ts::Utf16(source);
        dst16 = ts::Utf16(destination);
        job = ConvertJob{};
        job.sourcePath = src16.c_str();
        job.destinationPath = dst16.c_str();
        job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
        job.outputFormat.nChannels = 1;
        job.outputFormat.nSamplesPerSec = 22050;
        job.outputFormat.wBitsPerSample = 16;
        job.flags = flags;
        worker = std::thread([this] {
            result = ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str());
            done = true;
        });
        while (GetFileStatus() == 0 && !done)
            std::this_thread::yield();
        ASSERT_EQ(Pause(), 1) << "the conversion ended before it could be paused";
        // Stays still while paused.
        int32_t at = ts::Settled(GetFileStatus);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(GetFileStatus(), at);
        EXPECT_GT(at, 0);
        EXPECT_LT(at, kFrames * 1000 / kRate);
        EXPECT_FALSE(done.load());
    }

    int32_t Finish()
    {
        worker.join();
        return result;
    }

    // The destination holds a complete WAV of part of the source.
    uint32_t PartialFrames()
    {
        ts::Pcm out;
        EXPECT_TRUE(ts::ReadWav(destination, out));
        EXPECT_EQ(out.rate, 22050);
        EXPECT_EQ(out.channels, 1);
        return static_cast<uint32_t>(out.samples.size());
    }

    bool DestinationUntouched()
    {
        auto bytes = ts::ReadFile(destination);
        return std::string(bytes.begin(), bytes.end()) == "the old destination";
    }

    ts::TempDir dir;
    std::string source, destination;
    std::u16string src16, dst16;
    ConvertJob job{};
    std::thread worker;
    std::atomic<int32_t> result{-100};
    std::atomic<bool> done{false};
};

TEST_F(WavConversionThreads, SecondPauseResumesAndTheConversionCompletes)
{
    StartPaused(0);
    EXPECT_EQ(Pause(), 0);
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(PartialFrames(), static_cast<uint32_t>(kFrames / 2));
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_EQ(GetFileStatus(), 0);
}

TEST_F(WavConversionThreads, CancelOneKeepsThePartialOutput)
{
    StartPaused(0);
    Cancel(1);
    EXPECT_EQ(Finish(), 1);
    uint32_t frames = PartialFrames();
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, static_cast<uint32_t>(kFrames / 2));
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_TRUE(ts::FileExists(source));
}

TEST_F(WavConversionThreads, CancelOneWithDiscardStoppedLeavesTheDestination)
{
    StartPaused(SONOMILL_DISCARD_STOPPED);
    Cancel(1);
    EXPECT_EQ(Finish(), 1);
    EXPECT_TRUE(DestinationUntouched());
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

TEST_F(WavConversionThreads, CancelTwoIsAStoppedConversionToo)
{
    StartPaused(SONOMILL_DISCARD_STOPPED | SONOMILL_RECYCLE_SOURCE);
    Cancel(2);
    EXPECT_EQ(Finish(), 2);
    EXPECT_TRUE(DestinationUntouched());
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    EXPECT_TRUE(ts::FileExists(source)); // a stopped conversion keeps its source
}

TEST_F(WavConversionThreads, CancelTwoWithoutDiscardReplacesTheDestination)
{
    StartPaused(0);
    Cancel(2);
    EXPECT_EQ(Finish(), 2);
    EXPECT_LT(PartialFrames(), static_cast<uint32_t>(kFrames / 2));
    EXPECT_TRUE(dir.Trash().empty());
}

TEST_F(WavConversionThreads, CancelZeroCompletesLikeAFinishedConversion)
{
    StartPaused(SONOMILL_RECYCLE_SOURCE | SONOMILL_DISCARD_STOPPED);
    Cancel(0);
    EXPECT_EQ(Finish(), 0);
    uint32_t frames = PartialFrames();
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, static_cast<uint32_t>(kFrames / 2));
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"in.wav"});
    EXPECT_FALSE(ts::FileExists(source));
}

} // namespace
