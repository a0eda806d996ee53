// FFmpeg is loaded only by the routes that need it: without it (the command
// run with SONOMILL_FFMPEG_DIR at an empty folder, the one place the
// libraries are then looked for) the plain WAV, MP3 and Ogg routes still
// work and the compressed WAV and WMA routes fail with an error, not a
// crash; with it, the plain routes do not load it at all.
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
};

const Route kRoutes[] = {
    {"in.wav", "out.mp3", true, "mp3"},
    {"in.wav", "out.ogg", true, "vorbis"},
    {"in.wav", "out.wav", true, "pcm_s16le"},
    {"adpcm.wav", "out.wav", false, "adpcm.wav", "(FFmpeg: needs FFmpeg (lib"},
    {"in.wma", "out.wav", false, "in.wma", "(FFmpeg: needs FFmpeg (lib"},
    {"in.wav", "out.wma", false, "in.wav: conversion failed: WMA encoder: cannot encode WMA into out.wma",
     "(FFmpeg: needs FFmpeg (lib"},
};

class MissingFfmpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteWav16(dir / "in.wav", kRate, 2, TestSignal(kRate, 2, kRate / 2));
        ASSERT_EQ(testing_support::Run("ffmpeg -v error -y -i " + Quote(dir / "in.wav") + " -c:a adpcm_ms " + Quote(dir / "adpcm.wav")),
                  0);
        ASSERT_TRUE(MakeWma(dir / "in.wma", ToneInput(kRate, 2, 0.5), "-c:a wmav2 -b:a 128k"));
        std::filesystem::create_directory(dir / "empty");
    }

    TempDir dir;
};

TEST_F(MissingFfmpeg, PlainRoutesWorkAndTheOthersFailCleanly)
{
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.source) + " -> " + route.destination);
        std::filesystem::remove(dir / route.destination);
        Outcome outcome = Sonomill(dir, std::string("convert --quiet ") + route.source + " " + route.destination,
                                   "SONOMILL_FFMPEG_DIR=" + Quote(dir / "empty") + " ");
        if (route.works) {
            EXPECT_EQ(outcome.code, 0) << outcome.err;
            EXPECT_EQ(Ffprobe(dir / route.destination, "codec_name"), route.said);
            EXPECT_EQ(Ffprobe(dir / route.destination, "sample_rate"), std::to_string(kRate));
        } else {
            // An exit status of its own: a stop by signal reads as 128 and more.
            EXPECT_EQ(outcome.code, 1) << outcome.err;
            EXPECT_NE(outcome.err.find(std::string("sonomill: ") + route.said), std::string::npos) << outcome.err;
            if (route.reason)
                EXPECT_NE(outcome.err.find(route.reason), std::string::npos) << outcome.err;
        }
    }
}

TEST_F(MissingFfmpeg, PlainRoutesDoNotLoadIt)
{
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.source) + " -> " + route.destination);
        std::filesystem::remove(dir / route.destination);
        // The dynamic linker lists every object it loads on stderr.
        Outcome outcome = Sonomill(dir, std::string("convert --quiet ") + route.source + " " + route.destination,
                                   "LD_DEBUG=files ");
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
