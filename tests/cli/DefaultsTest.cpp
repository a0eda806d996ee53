// The command's defaults that fit the encoder: a source rate the encoder does
// not take becomes the nearest one it does, more than two channels to MP3 or
// WMA are mixed down to stereo, each said in one line on stderr (none with
// -q); an explicit --rate the encoder refuses fails with the rates it takes.
// The outputs are read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// The loudest sample of the decoded output in dBFS (-inf reads as -1000).
double MaxVolumeDb(const std::string& path)
{
    std::string out;
    Run("ffmpeg -v info -nostats -i " + Quote(path) + " -af volumedetect -f null - 2>&1", &out);
    auto at = out.find("max_volume: ");
    return at == std::string::npos ? -1000 : std::atof(out.c_str() + at + 12);
}

struct DefaultCase {
    int rate, channels;     // the source's
    const char* extension;  // the output kind
    const char* options;    // besides the paths
    const char* outRate;    // what ffprobe reads in the output
    const char* outChannels;
    const char* notice;     // after "sonomill: out.EXT: "; "" for none
};

const DefaultCase kDefaultCases[] = {
    {44100, 2, "mp3", "", "44100", "2", ""},
    {96000, 2, "mp3", "", "48000", "2", "MP3 takes no 96000 Hz; converting at 48000 Hz"},
    {6000, 2, "mp3", "", "8000", "2", "MP3 takes no 6000 Hz; converting at 8000 Hz"},
    {48000, 6, "mp3", "", "48000", "2", "MP3 takes at most 2 channels; mixing 6 channels down to 2"},
    {96000, 6, "mp3", "", "48000", "2",
     "MP3 takes at most 2 channels and no 96000 Hz; mixing 6 channels down to 2, converting at 48000 Hz"},
    {96000, 2, "mp3", "--rate 32000", "32000", "2", ""}, // what is asked for is not remarked on
    // The nearest rate that takes the constant bitrate asked for.
    {6000, 2, "mp3", "--bitrate 128", "16000", "2", "MP3 at 128 kbit/s takes no 6000 Hz; converting at 16000 Hz"},
    {44100, 2, "mp3", "--bitrate 144", "24000", "2", "MP3 at 144 kbit/s takes no 44100 Hz; converting at 24000 Hz"},
    {6000, 2, "mp3", "--vbr", "8000", "2", "MP3 takes no 6000 Hz; converting at 8000 Hz"},
    {48000, 6, "mp3", "--mode mono", "48000", "1", ""},
    {96000, 2, "wma", "", "48000", "2", "WMA with 2 channels takes no 96000 Hz; converting at 48000 Hz"},
    {6000, 2, "wma", "", "8000", "2", "WMA with 2 channels takes no 6000 Hz; converting at 8000 Hz"},
    {48000, 6, "wma", "", "48000", "2", "WMA takes at most 2 channels; mixing 6 channels down to 2"},
    // Vorbis's quality mode takes every rate and channel count here ...
    {96000, 2, "ogg", "", "96000", "2", ""},
    {6000, 2, "ogg", "", "6000", "2", ""},
    {48000, 6, "ogg", "", "48000", "6", ""},
    // WAV and Ogg Vorbis keep more than eight channels.
    {8000, 10, "ogg", "", "8000", "10", ""},
    {8000, 10, "wav", "", "8000", "10", ""},
    // ... its managed bitrates only some rates.
    {96000, 2, "ogg", "--bitrate 128", "48000", "2",
     "Ogg Vorbis at 128 kbit/s with 2 channels takes no 96000 Hz; converting at 48000 Hz"},
    {6000, 2, "ogg", "--bitrate 32", "8000", "2",
     "Ogg Vorbis at 32 kbit/s with 2 channels takes no 6000 Hz; converting at 8000 Hz"},
};

TEST(DefaultsTest, TheSourceFormatFitsTheEncoderWithOneLineSaid)
{
    TempDir dir;
    // libvorbisenc 1.3.7 leaks in vorbis_encode_setup_init for more than two
    // channels; under LeakSanitizer that one leak is let pass.
    WriteFile(dir / "vorbisenc.supp", std::string("leak:vorbis_encode_setup_init\n"));
    int n = 0;
    for (const auto& c : kDefaultCases) {
        std::string source = "in" + std::to_string(c.rate) + "x" + std::to_string(c.channels) + ".wav";
        SCOPED_TRACE(source + " to " + c.extension + " " + c.options);
        if (!FileExists(dir / source))
            MakeWav(dir / source, c.rate, c.channels, 1.0);
        for (bool quiet : {false, true}) {
            std::string out = "out" + std::to_string(n++) + "." + c.extension;
            std::string prefix = std::string(c.extension) == "ogg" && c.channels > 2
                                     ? "LSAN_OPTIONS=print_suppressions=0:suppressions=" + Quote(dir / "vorbisenc.supp") + " "
                                     : "";
            auto outcome =
                Sonomill(dir, "convert " + source + " " + out + " " + c.options + (quiet ? " -q" : ""), prefix);
            ASSERT_EQ(outcome.code, 0) << outcome.err;
            EXPECT_EQ(Ffprobe(dir / out, "sample_rate"), c.outRate);
            EXPECT_EQ(Ffprobe(dir / out, "channels"), c.outChannels);
            // A wrong rate in the header would read as 0.75 s or 1.33 s; at 8000 Hz
            // MP3's encoder delay and padding add some 0.15 s.
            EXPECT_NEAR(DurationSeconds(dir / out), 1.0, 0.2);
            EXPECT_GT(MaxVolumeDb(dir / out), -20.0); // the tone, also through the mix-down
            std::string line = "sonomill: " + out + ": " + c.notice + "\n";
            if (quiet) {
                EXPECT_EQ(outcome.err, "");
            } else if (*c.notice) {
                auto at = outcome.err.find(line);
                EXPECT_NE(at, std::string::npos) << outcome.err;
                EXPECT_EQ(outcome.err.find(line, at + 1), std::string::npos) << outcome.err; // once
            } else {
                EXPECT_EQ(outcome.err.find("sonomill: "), std::string::npos) << outcome.err;
            }
        }
    }
}

struct RefusedCase {
    const char* extension;
    const char* options;
    const char* message;      // after "sonomill: out.EXT: ", the start of the line
    int batchCode;            // 2 when refused before any file, as a usage error
    const char* batchMessage; // a line of the batch's stderr
};

const RefusedCase kRefusedCases[] = {
    {"mp3", "--rate 96000", "MP3 takes no 96000 Hz; it takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz", 2,
     "sonomill: --rate 96000: MP3 takes no 96000 Hz; it takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, "
     "48000 Hz\n"},
    {"mp3", "--rate 6000", "MP3 takes no 6000 Hz; it takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz", 2,
     "sonomill: --rate 6000: MP3 takes no 6000 Hz; it takes 8000"},
    {"mp3", "--rate 8000 --bitrate 128", "MP3 at 128 kbit/s takes no 8000 Hz; it takes 16000, 22050, 24000, 32000, 44100, 48000 Hz",
     2, "sonomill: --rate 8000: MP3 at 128 kbit/s takes no 8000 Hz; it takes 16000"},
    {"mp3", "--rate 44100 --bitrate 16", "MP3 at 16 kbit/s takes no 44100 Hz; it takes 8000, 11025, 12000, 16000, 22050, 24000 Hz",
     2, "sonomill: --rate 44100: MP3 at 16 kbit/s takes no 44100 Hz; it takes 8000"},
    {"wma", "--rate 96000",
     "no WMA format offers 96000 Hz with 2 channel(s); offered rates for that channel count: 8000 Hz, 11025 Hz, "
     "16000 Hz, 22050 Hz, 32000 Hz, 44100 Hz, 48000 Hz",
     1, "failed  in.wav: outs/in.wma: no WMA format offers 96000 Hz with 2 channel(s)"},
    // Ogg Vorbis: with the channels given, refused before any file ...
    {"ogg", "--rate 96000 --bitrate 128 --channels 2",
     "Ogg Vorbis at 128 kbit/s with 2 channels takes no 96000 Hz; it takes 16000, 22050, 24000, 32000, 44100, 48000 Hz", 2,
     "sonomill: --rate 96000: Ogg Vorbis at 128 kbit/s with 2 channels takes no 96000 Hz; it takes 16000"},
    // ... else each file's channels decide.
    {"ogg", "--rate 96000 --bitrate 128",
     "Ogg Vorbis at 128 kbit/s with 2 channels takes no 96000 Hz; it takes 16000, 22050, 24000, 32000, 44100, 48000 Hz", 1,
     "failed  in.wav: outs/in.ogg: Ogg Vorbis at 128 kbit/s with 2 channels takes no 96000 Hz; it takes 16000"},
    {"ogg", "--rate 44100 --bitrate 32",
     "Ogg Vorbis at 32 kbit/s with 2 channels takes no 44100 Hz; it takes", 1,
     "failed  in.wav: outs/in.ogg: Ogg Vorbis at 32 kbit/s with 2 channels takes no 44100 Hz"},
};

TEST(DefaultsTest, AnExplicitRateTheEncoderRefusesNamesTheRatesItTakes)
{
    TempDir dir;
    MakeWav(dir / "in.wav", 44100, 2, 0.3);
    for (const auto& c : kRefusedCases) {
        SCOPED_TRACE(std::string(c.extension) + " " + c.options);
        std::string out = std::string("out.") + c.extension;
        auto outcome = Sonomill(dir, "convert in.wav " + out + " " + c.options);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err.rfind("sonomill: " + out + ": " + c.message, 0), 0) << outcome.err;
        EXPECT_FALSE(FileExists(dir / out));
        auto batch = Sonomill(dir, std::string("batch -o outs --to ") + c.extension + " in.wav " + c.options);
        EXPECT_EQ(batch.code, c.batchCode);
        EXPECT_NE(batch.err.find(c.batchMessage), std::string::npos) << batch.err;
        EXPECT_FALSE(FileExists(dir / (std::string("outs/in.") + c.extension)));
    }
}

// What a mono file takes where a stereo one is refused: batch leaves it to
// each file.
TEST(DefaultsTest, BatchLetsEachFileDecideARateThatDependsOnItsChannels)
{
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    MakeWav(dir / "src/mono.wav", 44100, 1, 0.3);
    MakeWav(dir / "src/stereo.wav", 44100, 2, 0.3);
    auto batch = Sonomill(dir, "batch -o out --to ogg --bitrate 32 --rate 44100 src");
    EXPECT_EQ(batch.code, 1) << batch.err;
    EXPECT_EQ(Ffprobe(dir / "out/mono.ogg", "sample_rate"), "44100");
    EXPECT_EQ(Ffprobe(dir / "out/mono.ogg", "channels"), "1");
    EXPECT_NE(batch.err.find("failed  src/stereo.wav: out/stereo.ogg: Ogg Vorbis at 32 kbit/s with 2 channels takes no "
                             "44100 Hz"),
              std::string::npos)
        << batch.err;
    EXPECT_FALSE(FileExists(dir / "out/stereo.ogg"));
}

} // namespace
