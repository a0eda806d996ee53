// Files named .wma that are not, or not wholly, Windows Media audio: each
// conversion ends within seconds, never hangs, and fails unless there was
// audio to convert.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "ConvertToWav.h"
#include "TestSupport.h"
#include "WmaFixtures.h"
#include "sonomill.h"

namespace ts = testing_support;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Far beyond what any of these files takes; only a hang reaches it.
constexpr auto kHangLimit = 30s;

// ConvertToWav at 44100 Hz stereo, bounded by kHangLimit.
int32_t ConvertWithinLimit(const std::string& source, const std::string& destination)
{
    auto run = std::async(std::launch::async, [&] { return ts::ConvertToWav(source, destination); });
    if (run.wait_for(kHangLimit) != std::future_status::ready) {
        ADD_FAILURE() << source << " did not end";
        std::abort(); // the conversion cannot be left running
    }
    return run.get();
}

Bytes Noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

std::string MakeAsf(const ts::TempDir& dir, const std::string& name, const std::string& inputs)
{
    std::string path = dir / name;
    EXPECT_TRUE(ts::MakeWma(path, inputs, "-f asf"));
    return path;
}

TEST(WmaDamagedSource, NoiseAndFilesWithoutAudioFail)
{
    ts::TempDir dir;
    std::vector<Bytes> files = {Bytes(), Noise(2, 1), Noise(40000, 2), Noise(100000, 3)};
    // The 16-byte ASF header identifier, then noise.
    Bytes guid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    Bytes fake = guid;
    Bytes rest = Noise(20000, 4);
    fake.insert(fake.end(), rest.begin(), rest.end());
    files.push_back(fake);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        std::string source = dir / ("bad" + std::to_string(i) + ".wma");
        ts::WriteFile(source, files[i]);
        EXPECT_EQ(ConvertWithinLimit(source, dir / "out.wav"), -1);
        EXPECT_FALSE(ts::FileExists(dir / "out.wav"));
    }
    // A Windows Media file whose first stream is video.
    std::string video = MakeAsf(dir, "video.wma", "-f lavfi -i testsrc=d=1:s=64x48 -c:v wmv2");
    EXPECT_EQ(ConvertWithinLimit(video, dir / "out.wav"), -1);
    EXPECT_NE(std::string(GetLastErrorText()).find("video.wma"), std::string::npos) << GetLastErrorText();
}

// A header FFmpeg's decoder refuses: the failure text carries what FFmpeg
// said, which nothing prints. The unknown codec after them fails before
// FFmpeg speaks, and must not carry the previous conversion's message.
TEST(WmaDamagedSource, FailureTextCarriesWhatFfmpegSaid)
{
    struct Case {
        const char* fixture;
        const char* said; // nullptr: FFmpeg says nothing
    };
    const Case cases[] = {
        {"wma_huge_channels.wma", "Too many channels"},
        {"wma_zero_block_align.wma", "block_align is not set"},
        {"wma_unknown_codec.wma", nullptr},
    };
    ts::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        testing::internal::CaptureStderr();
        int32_t result = ConvertWithinLimit(ts::FixturePath(std::string("bad/") + c.fixture), dir / "out.wav");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(result, -1);
        const std::string text = GetLastErrorText();
        EXPECT_EQ(text.rfind("WMA decoder: decoding failed for ", 0), 0u) << text;
        EXPECT_NE(text.find(c.fixture), std::string::npos) << text;
        if (c.said) {
            EXPECT_NE(text.find("(FFmpeg: "), std::string::npos) << text;
            EXPECT_NE(text.find(c.said), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("FFmpeg"), std::string::npos) << text;
        }
    }
}

TEST(WmaDamagedSource, CutFilesFailOrGiveWhatWasThere)
{
    ts::TempDir dir;
    std::string whole =
        MakeAsf(dir, "whole.wma", "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(550*2*PI*t):s=44100:d=4\" "
                                  "-c:a wmav2 -b:a 96k");
    Bytes good = ts::ReadFile(whole);
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(whole, reference));

    // Cut inside the header, just after it, and in the middle of the data;
    // then the front of the file followed by noise.
    std::vector<Bytes> files;
    for (size_t cut : {size_t(30), size_t(400), size_t(5000), good.size() / 2, good.size() - 7})
        files.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes spoiled(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 3));
    Bytes noise = Noise(good.size(), 5);
    spoiled.insert(spoiled.end(), noise.begin(), noise.end());
    files.push_back(spoiled);

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        std::string source = dir / ("cut" + std::to_string(i) + ".wma");
        std::string destination = dir / ("cut" + std::to_string(i) + ".wav");
        ts::WriteFile(source, files[i]);
        int32_t result = ConvertWithinLimit(source, destination);
        ASSERT_TRUE(result == 0 || result == -1) << result;
        if (i < 2) {
            EXPECT_EQ(result, -1); // no readable header
        }
        if (result == 0) {
            ts::Pcm out;
            ASSERT_TRUE(ts::ReadWav(destination, out));
            EXPECT_LE(out.samples.size(), reference.samples.size() + 2048 * 2);
        }
    }
}

} // namespace
