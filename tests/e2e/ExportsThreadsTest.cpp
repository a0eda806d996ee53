// The exported calls from several host threads while a conversion runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

struct Conversion {
    std::u16string source, destination;
    ConvertJob job{};
    Conversion(const std::string& from, const std::string& to)
        : source(ts::Utf16(from)), destination(ts::Utf16(to))
    {
        job.sourcePath = source.c_str();
        job.destinationPath = destination.c_str();
        job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
        job.outputFormat.nChannels = 1;
        job.outputFormat.nSamplesPerSec = 22050;
        job.outputFormat.wBitsPerSample = 16;
    }
};

void WaitForProgress()
{
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (GetFileStatus() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

TEST(ExportsThreads, ASecondConversionWhileOneRunsIsRefused)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "long.wav", 44100, 2, ts::TestSignal(44100, 2, 44100 * 60));
    ts::WriteWav16(dir / "short.wav", 8000, 1, ts::TestSignal(8000, 1, 800));
    Conversion first(dir / "long.wav", dir / "a.wav");
    std::atomic<int32_t> firstResult{-99};
    std::thread runner([&] { firstResult = ConvertFile(&first.job, nullptr); });
    WaitForProgress();
    ASSERT_EQ(Pause(), 1); // hold it while the second call is made

    Conversion second(dir / "short.wav", dir / "b.wav");
    EXPECT_EQ(ConvertFile(&second.job, nullptr), -1);
    EXPECT_FALSE(ts::FileExists(dir / "b.wav"));

    EXPECT_EQ(Pause(), 0);
    runner.join();
    EXPECT_EQ(firstResult.load(), 0);
    ts::Pcm out;
    ASSERT_TRUE(ts::ReadWav(dir / "a.wav", out));
    EXPECT_EQ(out.rate, 22050);
}

TEST(ExportsThreads, ManyHostThreadsPauseCancelAndPollAtOnce)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "long.wav", 44100, 2, ts::TestSignal(44100, 2, 44100 * 60));
    ts::WriteFile(dir / "a.wav", std::string("previous"));
    Conversion conversion(dir / "long.wav", dir / "a.wav");
    conversion.job.flags = SONOMILL_DISCARD_STOPPED;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> result{-99};
    std::thread runner([&] { result = ConvertFile(&conversion.job, nullptr); });
    WaitForProgress();
    ASSERT_EQ(Pause(), 1);
    // Each host toggles the pause twice in a row: the toggles from all of
    // them add up to an even number, so the conversion ends up paused (and
    // still there to cancel) unless a toggle is lost.
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.emplace_back([&] {
            while (!stop) {
                Pause();
                GetFileStatus();
                Pause();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    std::this_thread::sleep_for(200ms);
    stop = true;
    for (auto& host : hosts)
        host.join();
    EXPECT_EQ(Pause(), 0) << "a toggle was lost";
    EXPECT_EQ(Pause(), 1);
    Cancel(1);
    runner.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(ts::FileSize(dir / "a.wav"), 8); // discarded: the destination stays
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    EXPECT_EQ(GetFileStatus(), 0);
}

} // namespace
