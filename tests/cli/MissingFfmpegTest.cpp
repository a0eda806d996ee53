// FFmpeg is loaded only by the routes that need it: without it (the command
// run with SONOMILL_FFMPEG_DIR at an empty folder, the one place the
// libraries are then looked for) the plain WAV, MP3 and Ogg routes still
// work, also when they change rate, channels or width (the PCM stage's own
// resampler does that), and the routes that need it (compressed WAV, 24-bit
// WAV to 16 bits, WMA) fail with an error, not a crash; with it, the plain
// routes do not load it at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliTestSupport.h"
#include "WmaFixtures.h"

namespace {

using namespace cli_test;

constexpr int kRate = 44100;

struct Route {
    const char* source;
    const char* destination;
    bool works;
    const char* said; // codec of the written file as ffprobe names it, or the file the error names
    // What the error says of FFmpeg.
    const char* reason = nullptr;
    const char* options = "";
    int rate = kRate; // of the written file
};

const Route kRoutes[] = {
    {"in.wav", "out.mp3", true, "mp3"},
    {"in.wav", "out.ogg", true, "vorbis"},
    {"in.wav", "out.wav", true, "pcm_s16le"},
    {"in.wav", "out.wav", true, "pcm_u8", nullptr, "--rate 22050 --channels 1 --bits 8", 22050},
    {"in.wav", "out.mp3", true, "mp3", nullptr, "--rate 22050 --channels 1", 22050},
    {"adpcm.wav", "out.wav", false, "adpcm.wav", "(FFmpeg: needs FFmpeg (lib"},
    {"wide.wav", "out.wav", false, "wide.wav", "(FFmpeg: needs FFmpeg (lib", "--bits 16"},
    {"in.wma", "out.wav", false, "in.wma", "(FFmpeg: needs FFmpeg (lib"},
    {"in.wav", "out.wma", false, "in.wav: conversion failed: WMA encoder: cannot encode WMA into out.wma",
     "(FFmpeg: needs FFmpeg (lib"},
};

std::string ConvertArguments(const Route& route)
{
    return std::string("convert --quiet ") + route.source + " " + route.destination + " " + route.options;
}

class MissingFfmpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteWav16(dir / "in.wav", kRate, 2, TestSignal(kRate, 2, kRate / 2));
        ASSERT_EQ(testing_support::Run("ffmpeg -v error -y -i " + Quote(dir / "in.wav") + " -c:a adpcm_ms " + Quote(dir / "adpcm.wav")),
                  0);
        ASSERT_EQ(testing_support::Run("ffmpeg -v error -y -i " + Quote(dir / "in.wav") + " -c:a pcm_s24le " + Quote(dir / "wide.wav")),
                  0);
        ASSERT_TRUE(MakeWma(dir / "in.wma", ToneInput(kRate, 2, 0.5), "-c:a wmav2 -b:a 128k"));
        std::filesystem::create_directory(dir / "empty");
    }

    TempDir dir;
};

TEST_F(MissingFfmpeg, PlainRoutesWorkAndTheOthersFailCleanly)
{
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.source) + " -> " + route.destination + " " + route.options);
        std::filesystem::remove(dir / route.destination);
        Outcome outcome = Sonomill(dir, ConvertArguments(route), "SONOMILL_FFMPEG_DIR=" + Quote(dir / "empty") + " ");
        if (route.works) {
            EXPECT_EQ(outcome.code, 0) << outcome.err;
            EXPECT_EQ(Ffprobe(dir / route.destination, "codec_name"), route.said);
            EXPECT_EQ(Ffprobe(dir / route.destination, "sample_rate"), std::to_string(route.rate));
        } else {
            // An exit status of its own: a stop by signal reads as 128 and more.
            EXPECT_EQ(outcome.code, 1) << outcome.err;
            EXPECT_NE(outcome.err.find(std::string("sonomill: ") + route.said), std::string::npos) << outcome.err;
            if (route.reason) {
                EXPECT_NE(outcome.err.find(route.reason), std::string::npos) << outcome.err;
            }
        }
    }
}

TEST_F(MissingFfmpeg, PlainRoutesDoNotLoadIt)
{
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.source) + " -> " + route.destination + " " + route.options);
        std::filesystem::remove(dir / route.destination);
        // The dynamic linker lists every object it loads on stderr.
        Outcome outcome = Sonomill(dir, ConvertArguments(route), "LD_DEBUG=files ");
        EXPECT_EQ(outcome.code, 0);
        bool loaded = outcome.err.find("libavcodec.so") != std::string::npos ||
                      outcome.err.find("libavutil.so") != std::string::npos;
        EXPECT_EQ(loaded, !route.works);
    }
    Outcome probe = Sonomill(dir, "probe in.wav", "LD_DEBUG=files ");
    EXPECT_EQ(probe.code, 0);
    EXPECT_EQ(probe.err.find("libavutil.so"), std::string::npos);
    EXPECT_EQ(probe.err.find("libgio-2.0.so"), std::string::npos);
}

} // namespace
