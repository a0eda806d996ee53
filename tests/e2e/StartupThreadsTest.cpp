// Pause and Cancel that arrive while the conversion is still starting (the
// first calls after ConvertFile began on another thread, before the route
// has its source stage): Pause's answer is true, the conversion is held
// until the second Pause and then converts everything, and a Cancel stops it
// as soon as the chain runs, for every source kind, to WAV and to WMA.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ThreadsTestRoute.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;
using namespace std::chrono_literals;

namespace {

constexpr double kSeconds = 30;
using ch::kPrevious;
using ch::kSlack;
using ch::Route;
using ch::RouteName;

std::vector<Route> Routes()
{
    std::vector<Route> routes;
    for (Kind output : {Kind::Wav, Kind::Wma})
        for (Kind source : ch::kKinds)
            routes.push_back({source, output});
    return routes;
}

class StartupPause : public ch::RouteConversion, public testing::TestWithParam<Route> {
protected:
    void SetUp() override { MakeFiles(GetParam(), kSeconds); }
};

TEST_P(StartupPause, HoldsTheConversionUntilTheSecondPause)
{
    Start(0);
    ASSERT_TRUE(conversion->PauseAtOnce());
    int32_t at = 0;
    ASSERT_TRUE(conversion->HoldsPosition(500ms, &at)) << "Pause answered 1 but the conversion ran on";
    EXPECT_FALSE(conversion->Done()) << "Pause answered 1 but the conversion ran to its end";
    EXPECT_LT(at, seconds * 1000);

    ASSERT_EQ(Pause(), 0);
    ASSERT_EQ(conversion->Finish("the end of the conversion after the second Pause", 240s), 0)
        << GetLastErrorText();
    ExpectValidOutput();
    EXPECT_NEAR(OutputSeconds(), seconds, 0.2) << "audio lost or repeated";
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_EQ(SourceDigest(), sourceDigest);
}

INSTANTIATE_TEST_SUITE_P(Routes, StartupPause, testing::ValuesIn(Routes()),
                         [](const testing::TestParamInfo<Route>& info) { return RouteName(info.param); });

struct CancelCase {
    Route route;
    bool resumed; // resumed after the Cancel, else the Cancel ends the pause
    bool discardStopped;
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << RouteName(c.route) << (c.resumed ? " resumed" : " paused") << (c.discardStopped ? " discard" : " keep");
}

std::vector<CancelCase> CancelCases()
{
    std::vector<CancelCase> cases;
    for (const Route& route : Routes())
        for (bool resumed : {false, true})
            for (bool discard : {false, true})
                cases.push_back({route, resumed, discard});
    return cases;
}

class StartupCancel : public ch::RouteConversion, public testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override { MakeFiles(GetParam().route, kSeconds); }
};

// Paused at once, so that the Cancel certainly comes before the end; then
// either the Cancel alone must end the paused conversion, or it is resumed
// and must stop at once instead of running on to the end.
TEST_P(StartupCancel, StopsTheConversionWithItsCode)
{
    const CancelCase& c = GetParam();
    Start(c.discardStopped ? SONOMILL_DISCARD_STOPPED : 0);
    ASSERT_TRUE(conversion->PauseAtOnce());
    int32_t at = GetFileStatus();
    Cancel(1);
    if (c.resumed)
        ASSERT_EQ(Pause(), 0);
    ASSERT_EQ(conversion->Finish(c.resumed ? "Cancel(1), then the second Pause" : "Cancel(1) of the paused start"), 1)
        << GetLastErrorText();
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    EXPECT_EQ(SourceDigest(), sourceDigest);
    if (c.discardStopped) {
        EXPECT_EQ(Destination(), kPrevious);
        EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    } else {
        EXPECT_NE(Destination(), kPrevious) << "the partial output replaces the destination";
        EXPECT_LE(OutputSeconds(), at / 1000.0 + kSlack) << "more than was converted when the host paused";
        EXPECT_TRUE(dir.Trash().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupCancel, testing::ValuesIn(CancelCases()),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                             return RouteName(info.param.route) + (info.param.resumed ? "_resumed" : "_paused") +
                                    (info.param.discardStopped ? "_discard" : "_keep");
                         });

} // namespace
