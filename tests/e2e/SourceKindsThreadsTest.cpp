// Pause, Cancel and GetFileStatus from host threads while a source of each
// kind converts (to each output kind in turn): a pause holds the position, a
// cancel stops with its code and discards, and several threads hammering the
// calls at once neither lose audio nor keep the conversion from finishing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;
using namespace std::chrono_literals;

namespace {

constexpr double kSeconds = 60;
const std::string kPrevious = "the previous destination";

struct Route {
    Kind source;
    Kind output;
};

// Every source kind, and every output kind once.
const Route kRoutes[] = {
    {Kind::Wav, Kind::Mp3},
    {Kind::Mp3, Kind::Ogg},
    {Kind::Ogg, Kind::Wma},
    {Kind::Wma, Kind::Wav},
};

class SourceKindsThreads : public testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        source = dir / (std::string("in.") + ch::Name(GetParam().source));
        ASSERT_TRUE(ch::MakeSource(GetParam().source, source, kSeconds));
        sourcePrint = ch::Fingerprint(source);
        destination = dir / (std::string("out.") + ch::Name(GetParam().output));
        ts::WriteFile(destination, kPrevious);
    }

    // Starts the conversion on a thread of its own and returns once it
    // reports progress.
    void Start(uint32_t flags)
    {
        job = std::make_unique<ch::Job>(source, destination, GetParam().output, flags);
        worker = std::thread([this] {
            result = job->Convert();
            done = true;
        });
        while (GetFileStatus() == 0 && !done)
            std::this_thread::yield();
        ASSERT_FALSE(done.load()) << "the conversion ended before the host could act";
    }

    int32_t Finish()
    {
        worker.join();
        return result;
    }

    std::string Bytes(const std::string& path)
    {
        auto bytes = ts::ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    ts::TempDir dir;
    std::string source, destination;
    uint64_t sourcePrint = 0;
    std::unique_ptr<ch::Job> job;
    std::thread worker;
    std::atomic<int32_t> result{-100};
    std::atomic<bool> done{false};
};

TEST_P(SourceKindsThreads, PauseHoldsThePositionAndCancelDiscards)
{
    Start(SONOMILL_DISCARD_STOPPED);
    ASSERT_EQ(Pause(), 1);
    int32_t at = ts::Settled(GetFileStatus);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(GetFileStatus(), at) << "the position moved while paused";
    EXPECT_LT(at, kSeconds * 1000);
    EXPECT_FALSE(done.load());

    ASSERT_EQ(Pause(), 0);
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (GetFileStatus() == at && !done && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done || GetFileStatus() > at) << "no progress after the second Pause";

    Cancel(1);
    int32_t code = Finish();
    if (code == 0) {
        GTEST_SKIP() << "the conversion finished before the cancel";
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Bytes(destination), kPrevious);
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
    EXPECT_EQ(GetFileStatus(), 0);
}

TEST_P(SourceKindsThreads, HammeredFromSeveralThreadsItStillConvertsEverything)
{
    Start(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.emplace_back([&, i] {
            unsigned seed = static_cast<unsigned>(i) + 1;
            while (!stop) {
                switch (rand_r(&seed) % 3) {
                case 0: Pause(); break;
                case 1: GetFileStatus(); break;
                default: std::this_thread::yield(); break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(rand_r(&seed) % 2000));
            }
        });
    }
    std::this_thread::sleep_for(300ms);
    stop = true;
    for (auto& host : hosts)
        host.join();
    // The pause state is whatever the last toggle left; run on.
    if (Pause() == 1)
        Pause();

    ASSERT_EQ(Finish(), 0);
    std::string why;
    EXPECT_TRUE(ch::ValidOutput(destination, GetParam().output, &why)) << why;
    std::string duration;
    ts::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ts::Quote(destination), &duration);
    EXPECT_NEAR(std::atof(duration.c_str()), kSeconds, 0.2) << "audio lost or repeated";
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

std::string RouteName(const testing::TestParamInfo<Route>& info)
{
    return std::string(ch::Name(info.param.source)) + "_to_" + ch::Name(info.param.output);
}

INSTANTIATE_TEST_SUITE_P(Routes, SourceKindsThreads, testing::ValuesIn(kRoutes), RouteName);

} // namespace
