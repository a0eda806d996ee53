// Pause, Cancel and GetFileStatus from host threads while a source of each
// kind converts: a pause holds the position, each cancel code with or
// without SONOMILL_DISCARD_STOPPED gives its result and leaves the
// destination, the Trash and the source as it should, and several threads
// hammering the calls at once neither lose audio nor keep the conversion
// from finishing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ThreadsTestRoute.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;
using namespace std::chrono_literals;

namespace {

constexpr double kSeconds = 60;
using ch::kPrevious;
using ch::kSlack;
using ch::Route;
using ch::RouteName;

// Every source kind to WAV, and every output kind once.
const Route kRoutes[] = {
    {Kind::Wav, Kind::Wav}, {Kind::Wav, Kind::Mp3}, {Kind::Mp3, Kind::Ogg},
    {Kind::Ogg, Kind::Wma}, {Kind::Wma, Kind::Wav},
};


// One cancel: the route, the code and whether stopped output is discarded.
// RecycleSource is always set, so that the source's state tells whether the
// conversion counted as finished.
struct CancelCase {
    Route route;
    int32_t code;
    bool discardStopped;
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << RouteName(c.route) << " Cancel(" << c.code << ")" << (c.discardStopped ? " discard" : " keep");
}

std::vector<CancelCase> CancelCases()
{
    std::vector<CancelCase> cases;
    for (const Route& route : kRoutes)
        for (int32_t code : {1, 2, 0, 7})
            for (bool discard : {false, true})
                cases.push_back({route, code, discard});
    return cases;
}

class SourceKindsCancel : public ch::RouteConversion, public testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override { MakeFiles(GetParam().route, kSeconds); }
};

// Paused first, so that the cancel meets a conversion that is certainly
// still running; the cancel also ends the pause.
TEST_P(SourceKindsCancel, GivesItsCodeAndLeavesTheFilesAsTheFlagsSay)
{
    const CancelCase& c = GetParam();
    Start(SONOMILL_RECYCLE_SOURCE | (c.discardStopped ? SONOMILL_DISCARD_STOPPED : 0));
    ASSERT_TRUE(conversion->WaitForProgress());
    ASSERT_EQ(Pause(), 1);
    int32_t at = 0;
    EXPECT_TRUE(conversion->HoldsPosition(300ms, &at)) << "the position moved while paused";
    Cancel(c.code);
    ASSERT_EQ(conversion->Finish("Cancel(" + std::to_string(c.code) + ")"), c.code);
    EXPECT_EQ(GetFileStatus(), 0);
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));

    const bool stopped = c.code == 1 || c.code == 2;
    if (stopped && c.discardStopped) {
        EXPECT_EQ(Destination(), kPrevious) << "the old destination is kept";
        EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    } else {
        ExpectValidOutput();
        double converted = OutputSeconds();
        EXPECT_GT(converted, 0) << "the destination holds what was converted";
        EXPECT_LE(converted, at / 1000.0 + kSlack) << "more than was converted when the host paused";
        if (stopped) {
            EXPECT_TRUE(dir.Trash().empty());
        } else {
            EXPECT_EQ(dir.Trash(), std::vector<std::string>{sourceName}) << "a finished conversion recycles";
        }
    }
    if (stopped) {
        EXPECT_EQ(SourceDigest(), sourceDigest) << "a stopped conversion keeps its source";
    } else {
        EXPECT_FALSE(ts::FileExists(source));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceKindsCancel, testing::ValuesIn(CancelCases()),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                             return RouteName(info.param.route) + "_code" + std::to_string(info.param.code) +
                                    (info.param.discardStopped ? "_discard" : "_keep");
                         });

class SourceKindsThreads : public ch::RouteConversion, public testing::TestWithParam<Route> {};

TEST_P(SourceKindsThreads, CancelWhileRunningEndsTheConversion)
{
    ASSERT_NO_FATAL_FAILURE(MakeFiles(GetParam(), kSeconds));
    Start(0);
    ASSERT_TRUE(conversion->WaitForProgress());
    Cancel(2);
    ASSERT_EQ(conversion->Finish("Cancel(2) of a running conversion"), 2);
    ExpectValidOutput();
    EXPECT_LT(OutputSeconds(), seconds);
}

TEST_P(SourceKindsThreads, PauseHoldsThePositionAndTheSecondPauseRunsOnToTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(MakeFiles(GetParam(), kSeconds));
    Start(0);
    ASSERT_TRUE(conversion->WaitForProgress());
    ASSERT_EQ(Pause(), 1);
    int32_t at = 0;
    EXPECT_TRUE(conversion->HoldsPosition(300ms, &at)) << "the position moved while paused";
    EXPECT_LT(at, seconds * 1000);

    ASSERT_EQ(Pause(), 0);
    EXPECT_TRUE(ts::ConversionThread::WaitUntil([&] { return conversion->Done() || GetFileStatus() > at; }, 20s))
        << "no progress after the second Pause";
    ASSERT_EQ(conversion->Finish("the end of the conversion after the second Pause", 240s), 0);
    ExpectValidOutput();
    EXPECT_NEAR(OutputSeconds(), seconds, 0.2) << "audio lost or repeated";
    EXPECT_TRUE(dir.Trash().empty());
}

TEST_P(SourceKindsThreads, HammeredFromSeveralThreadsItStillConvertsEverything)
{
    ASSERT_NO_FATAL_FAILURE(MakeFiles(GetParam(), kSeconds));
    Start(0);
    ASSERT_TRUE(conversion->WaitForProgress());
    ts::HostStorm(4, 300, [](int thread, int round) {
        unsigned seed = static_cast<unsigned>(thread * 1000 + round) + 1;
        switch (rand_r(&seed) % 3) {
        case 0: Pause(); break;
        case 1: GetFileStatus(); break;
        default: std::this_thread::yield(); break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rand_r(&seed) % 2000));
    });
    // The pause state is whatever the last toggle left; run on.
    if (Pause() == 1)
        Pause();

    ASSERT_EQ(conversion->Finish("the end of the conversion after the storm", 240s), 0);
    ExpectValidOutput();
    EXPECT_NEAR(OutputSeconds(), seconds, 0.2) << "audio lost or repeated";
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_EQ(SourceDigest(), sourceDigest);
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

INSTANTIATE_TEST_SUITE_P(Routes, SourceKindsThreads, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<Route>& info) { return RouteName(info.param); });

} // namespace
