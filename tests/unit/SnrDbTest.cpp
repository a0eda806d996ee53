// The comparison the content checks rest on: it must find the codec's lag,
// and a comparison that cannot be made must fail, never pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TestSupport.h"

namespace ts = testing_support;

namespace {

ts::Pcm Signal(int rate, int channels, int frames)
{
    ts::Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.bits = 16;
    pcm.samples = ts::TestSignal(rate, channels, frames);
    return pcm;
}

// `pcm` moved later by `frames` frames (zeros in front).
ts::Pcm Delayed(const ts::Pcm& pcm, int frames)
{
    ts::Pcm out = pcm;
    out.samples.insert(out.samples.begin(), static_cast<size_t>(frames) * pcm.channels, 0);
    return out;
}

TEST(SnrDb, FindsTheLagAndMeasuresTheNoise)
{
    ts::Pcm reference = Signal(8000, 2, 4000);
    EXPECT_EQ(ts::SnrDb(reference, reference), 200.0);
    EXPECT_EQ(ts::SnrDb(reference, Delayed(reference, 37), 40), 200.0);
    EXPECT_LT(ts::SnrDb(reference, Delayed(reference, 37), 30), 10.0) << "a lag beyond the search is not found";
    // A codec's delay in a long signal, either way.
    ts::Pcm longer = Signal(8000, 2, 40000);
    EXPECT_EQ(ts::SnrDb(longer, Delayed(longer, 3001), 4000), 200.0);
    EXPECT_EQ(ts::SnrDb(Delayed(longer, 2999), longer, 4000), 200.0);

    // Silence of the right length is 0 dB: all noise.
    ts::Pcm silence = reference;
    std::fill(silence.samples.begin(), silence.samples.end(), 0);
    EXPECT_NEAR(ts::SnrDb(reference, silence, 100), 0.0, 1e-9);

    // Half the amplitude: noise of a quarter of the power, 6 dB.
    ts::Pcm half = reference;
    for (auto& s : half.samples)
        s = static_cast<int16_t>(s / 2);
    EXPECT_NEAR(ts::SnrDb(reference, half), 20 * std::log10(2.0), 0.01);
}

TEST(SnrDb, FailsWhereNoComparisonCanBeMade)
{
    ts::Pcm reference = Signal(8000, 1, 800);
    const double kFailed = -INFINITY;
    double snr = 0;

    // No overlap at any lag: nothing was decoded.
    ts::Pcm nothing = reference;
    nothing.samples.clear();
    EXPECT_NONFATAL_FAILURE(snr = ts::SnrDb(reference, nothing, 10), "do not overlap");
    EXPECT_EQ(snr, kFailed);

    // Nothing to compare against, or signals of different forms: another
    // rate, another channel count, or a rate not given.
    ts::Pcm silent = reference;
    std::fill(silent.samples.begin(), silent.samples.end(), 0);
    ts::Pcm faster = reference, stereo = reference, unknown = reference;
    faster.rate = 16000;
    stereo.channels = 2;
    unknown.rate = 0;
    struct {
        const ts::Pcm& reference;
        const ts::Pcm& test;
        const char* failure;
    } const cases[] = {
        {nothing, reference, "the reference has no samples"},
        {silent, silent, "the reference is silent"},
        {reference, faster, "differ in form"},
        {reference, stereo, "differ in form"},
        {reference, unknown, "differ in form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_NONFATAL_FAILURE(snr = ts::SnrDb(c.reference, c.test), c.failure);
        EXPECT_EQ(snr, kFailed);
    }
}

} // namespace
