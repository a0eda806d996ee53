// sonomill convert, run as a user runs it: each output kind, the defaults it
// takes from the source, each option reaching the file (read back with
// ffprobe, mpg123 and ogginfo), and each error with its one-line reason and
// exit code.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// What a tool says of a file: "ffprobe:<entry>" gives one value, "mpg123"
// and "ogginfo" their report.
std::string Tool(const std::string& tool, const std::string& path)
{
    if (tool.rfind("ffprobe:", 0) == 0)
        return Ffprobe(path, tool.substr(8));
    std::string out;
    if (tool == "mpg123")
        testing_support::Run("mpg123 -t " + Quote(path) + " 2>&1", &out);
    else if (tool == "ogginfo")
        testing_support::Run("ogginfo " + Quote(path) + " 2>&1", &out);
    return out;
}

// The WMA bitrate the command takes when none is asked: 128 kbit/s, or the
// offered one nearest to it. Rows written down from what the encoder offers
// (sonomill convert with explicit bitrates): at 8000 Hz mono it offers 24 to
// 96 kbit/s, so 96 there; 128 everywhere else.
struct WmaDefaultCase {
    int rate;
    int channels;
    const char* bitRate; // as ffprobe reports it
};

const WmaDefaultCase kWmaDefaults[] = {
    {44100, 2, "128000"}, {22050, 1, "128000"}, {11025, 1, "128000"}, {8000, 2, "128000"}, {8000, 1, "96000"},
};

class ConvertCommandTest : public ::testing::Test {
protected:
    void SetUp() override { MakeWav(dir / "in.wav", 44100, 2, 0.6); }
    TempDir dir;
};

struct KindCase {
    const char* destination;
    const char* extraArgs;
    const char* codec;
    // Of ffmpeg's decoding against the source, a few dB below what was
    // measured: 200 for WAV, 24.3 for MP3, 37.0 for Ogg Vorbis and 14.7 for
    // WMA (the encoder garbles the last 25 ms, a large part of 0.6 s).
    double minSnr;
};

TEST_F(ConvertCommandTest, EachOutputKindFromTheExtensionOrTo)
{
    const KindCase cases[] = {
        {"out.wav", "", "pcm_s16le", 150},       {"out.mp3", "", "mp3", 21},        {"out.ogg", "", "vorbis", 34},
        {"out.wma", "", "wmav2", 12},            {"out.bin", "--to ogg", "vorbis", 34}, {"OUT.MP3", "", "mp3", 21},
        {"out.sound", "--to WAV", "pcm_s16le", 150},
    };
    Pcm source;
    ASSERT_TRUE(ReadWav(dir / "in.wav", source));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        auto outcome = Sonomill(dir, std::string("convert --quiet in.wav ") + c.destination + " " + c.extraArgs);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        std::string path = dir / c.destination;
        EXPECT_EQ(Ffprobe(path, "codec_name"), c.codec);
        EXPECT_EQ(Ffprobe(path, "sample_rate"), "44100");
        EXPECT_EQ(Ffprobe(path, "channels"), "2");
        EXPECT_NEAR(DurationSeconds(path), 0.6, 0.15);
        Pcm decoded;
        ASSERT_TRUE(DecodeWithFfmpeg(path, decoded));
        EXPECT_GT(SnrDb(source, decoded, 2500), c.minSnr) << "the tone is not what was heard";
        EXPECT_FALSE(FileExists(dir / "__temp__.wav"));
        EXPECT_TRUE(StagingDirectories(dir.path()).empty());
    }
}

TEST_F(ConvertCommandTest, DefaultsComeFromTheSource)
{
    MakeWav(dir / "mono22.wav", 22050, 1, 0.6);
    MakeWav(dir / "mono8k.wav", 8000, 1, 0.6);
    ASSERT_EQ(testing_support::Run("sox " + Quote(dir / "in.wav") + " -b 8 " + Quote(dir / "in8.wav")), 0);

    // MP3: 128 kbit/s joint stereo, mono for a mono source, at the source's rate.
    ASSERT_EQ(Sonomill(dir, "convert -q in.wav stereo.mp3").code, 0);
    EXPECT_NE(Tool("mpg123", dir / "stereo.mp3").find("cbr128 44100 j-s"), std::string::npos);
    ASSERT_EQ(Sonomill(dir, "convert -q mono22.wav mono.mp3").code, 0);
    EXPECT_NE(Tool("mpg123", dir / "mono.mp3").find("cbr128 22050 mono"), std::string::npos);
    // At 8000 Hz the encoder goes no higher than 64 kbit/s, so that is the default there.
    auto low = Sonomill(dir, "convert -q mono8k.wav low.mp3");
    ASSERT_EQ(low.code, 0) << low.err;
    EXPECT_NE(Tool("mpg123", dir / "low.mp3").find("cbr64 8000 mono"), std::string::npos);

    // WAV: 16 bits whatever the source's width, its rate and channels.
    ASSERT_EQ(Sonomill(dir, "convert -q in8.wav wide.wav").code, 0);
    EXPECT_EQ(Ffprobe(dir / "wide.wav", "codec_name"), "pcm_s16le");
    EXPECT_EQ(Ffprobe(dir / "wide.wav", "sample_rate"), "44100");
    ASSERT_EQ(Sonomill(dir, "convert -q mono22.wav same.wav").code, 0);
    EXPECT_EQ(Ffprobe(dir / "same.wav", "sample_rate"), "22050");
    EXPECT_EQ(Ffprobe(dir / "same.wav", "channels"), "1");

    // Ogg Vorbis: quality 5, in quality mode (the nominal bitrate follows the quality).
    ASSERT_EQ(Sonomill(dir, "convert -q in.wav default.ogg").code, 0);
    ASSERT_EQ(Sonomill(dir, "convert -q in.wav five.ogg --quality 5").code, 0);
    ASSERT_EQ(Sonomill(dir, "convert -q in.wav one.ogg --quality 1").code, 0);
    EXPECT_EQ(Ffprobe(dir / "default.ogg", "bit_rate"), Ffprobe(dir / "five.ogg", "bit_rate"));
    EXPECT_NE(Ffprobe(dir / "default.ogg", "bit_rate"), Ffprobe(dir / "one.ogg", "bit_rate"));
    EXPECT_EQ(Ffprobe(dir / "default.ogg", "channels"), "2");

    // WMA: 128 kbit/s, or the offered bitrate nearest to it.
    for (const auto& c : kWmaDefaults) {
        std::string name = "wma" + std::to_string(c.rate) + "x" + std::to_string(c.channels);
        SCOPED_TRACE(name);
        MakeWav(dir / (name + ".wav"), c.rate, c.channels, 0.6);
        auto outcome = Sonomill(dir, "convert -q " + name + ".wav " + name + ".wma");
        ASSERT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_EQ(Ffprobe(dir / (name + ".wma"), "bit_rate"), c.bitRate);
        EXPECT_EQ(Ffprobe(dir / (name + ".wma"), "channels"), std::to_string(c.channels));
        EXPECT_EQ(Ffprobe(dir / (name + ".wma"), "sample_rate"), std::to_string(c.rate));
    }
}

struct OptionCase {
    const char* args;
    const char* destination;
    std::vector<std::pair<std::string, std::string>> checks; // tool, value (exact for ffprobe, else a part)
};

TEST_F(ConvertCommandTest, EachOptionReachesTheFile)
{
    const OptionCase cases[] = {
        {"--rate 8000 --channels 1 --bits 8", "small.wav",
         {{"ffprobe:sample_rate", "8000"}, {"ffprobe:channels", "1"}, {"ffprobe:codec_name", "pcm_u8"}}},
        {"--bitrate 192 --mode stereo", "stereo.mp3", {{"mpg123", "cbr192 44100 stereo"}}},
        {"--mode dual", "dual.mp3", {{"mpg123", "cbr128 44100 dual"}}},
        {"--mode mono", "mono.mp3", {{"ffprobe:channels", "1"}, {"mpg123", "mono"}}},
        {"--channels 1", "one.mp3", {{"mpg123", "44100 mono"}}},
        {"--rate 32000", "rate.mp3", {{"ffprobe:sample_rate", "32000"}}},
        {"--vbr --vbr-min 96 --vbr-max 256 --vbr-quality 2", "vbr.mp3", {{"mpg123", "L III vbr 44100"}}},
        {"--vbr-quality 6", "vbr6.mp3", {{"mpg123", "L III vbr 44100"}}},
        {"--bitrate 96 --min 64 --max 128", "managed.ogg",
         {{"ogginfo", "Nominal bitrate: 96.000000 kb/s"},
          {"ogginfo", "Upper bitrate: 128.000000 kb/s"},
          {"ogginfo", "Lower bitrate: 64.000000 kb/s"}}},
        {"--quality 1 --rate 22050 --channels 1", "q1.ogg",
         {{"ffprobe:sample_rate", "22050"}, {"ffprobe:channels", "1"}}},
        {"--bitrate 64", "low.wma", {{"ffprobe:bit_rate", "64000"}}},
        {"--rate 22050", "rate.wma", {{"ffprobe:sample_rate", "22050"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto outcome = Sonomill(dir, std::string("convert -q in.wav ") + c.destination + " " + c.args);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
        for (const auto& [tool, value] : c.checks) {
            std::string said = Tool(tool, dir / c.destination);
            if (tool.rfind("ffprobe:", 0) == 0)
                EXPECT_EQ(said, value) << tool;
            else
                EXPECT_NE(said.find(value), std::string::npos) << tool << " says:\n" << said;
        }
    }
    // A higher quality gives a higher nominal bitrate; VBR writes its header.
    ASSERT_EQ(Sonomill(dir, "convert -q in.wav q8.ogg --quality 8").code, 0);
    EXPECT_LT(std::stol(Ffprobe(dir / "q1.ogg", "bit_rate")) * 2, std::stol(Ffprobe(dir / "q8.ogg", "bit_rate")));
    EXPECT_NE(Text(dir / "vbr.mp3").find("Xing"), std::string::npos);
    EXPECT_EQ(Text(dir / "stereo.mp3").find("Xing"), std::string::npos);
}

TEST_F(ConvertCommandTest, ThreadsChangeHowTheMp3IsEncodedNotWhatItHolds)
{
    // Long enough for several of the threaded encoder's segments.
    MakeWav(dir / "long.wav", 44100, 2, 12.0);
    for (const char* args : {"--threads 1", "--threads 2", "--threads 7", ""}) {
        SCOPED_TRACE(args);
        auto outcome = Sonomill(dir, std::string("convert -q long.wav t") + (args[0] ? args + 10 : "default") +
                                         ".mp3 " + args);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
    }
    const std::string threaded = Text(dir / "t2.mp3");
    EXPECT_EQ(Text(dir / "t7.mp3"), threaded);
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_EQ(Text(dir / "tdefault.mp3"), threaded); // the cores by default
    }
    EXPECT_NE(Text(dir / "t1.mp3"), threaded);
    // Both carry the exact length in their LAME tag, which ffmpeg heeds.
    for (const char* name : {"t1.mp3", "t2.mp3"}) {
        testing_support::Pcm decoded;
        ASSERT_TRUE(testing_support::DecodeWithFfmpeg(dir / name, decoded));
        EXPECT_EQ(decoded.samples.size(), 2u * 12 * 44100) << name;
    }
    for (const char* args : {"--threads 0", "--threads 65", "--threads x"})
        EXPECT_EQ(Sonomill(dir, std::string("convert -q long.wav bad.mp3 ") + args).code, 2) << args;
}

TEST_F(ConvertCommandTest, RecycleSourceSendsItToTheTrashAfterAFinishedConversion)
{
    MakeWav(dir / "keep.wav", 22050, 1, 0.3);
    MakeWav(dir / "gone.wav", 22050, 1, 0.3);
    ASSERT_EQ(Sonomill(dir, "convert -q keep.wav keep.ogg").code, 0);
    EXPECT_TRUE(FileExists(dir / "keep.wav"));
    EXPECT_TRUE(dir.Trash().empty());

    ASSERT_EQ(Sonomill(dir, "convert -q gone.wav gone.ogg --recycle-source").code, 0);
    EXPECT_FALSE(FileExists(dir / "gone.wav"));
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"gone.wav"});
    EXPECT_EQ(Ffprobe(dir / "gone.ogg", "codec_name"), "vorbis");
}

TEST_F(ConvertCommandTest, AnExistingDestinationIsReplaced)
{
    WriteFile(dir / "out.mp3", std::string("an older file"));
    ASSERT_EQ(Sonomill(dir, "convert -q in.wav out.mp3").code, 0);
    EXPECT_EQ(Ffprobe(dir / "out.mp3", "codec_name"), "mp3");
}

void PutLittleEndian(std::string& bytes, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A WAV file whose header is sound but whose format tag (0x3333) no codec
// reads: 8000 Hz mono, 1000 bytes a second.
void WriteUnknownFormatWav(const std::string& path)
{
    const uint32_t dataBytes = 4000;
    std::string bytes = "RIFF";
    PutLittleEndian(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    PutLittleEndian(bytes, 16, 4);
    PutLittleEndian(bytes, 0x3333, 2); // format tag
    PutLittleEndian(bytes, 1, 2);      // channels
    PutLittleEndian(bytes, 8000, 4);   // rate
    PutLittleEndian(bytes, 1000, 4);   // bytes per second
    PutLittleEndian(bytes, 1, 2);      // block align
    PutLittleEndian(bytes, 8, 2);      // bits
    bytes += "data";
    PutLittleEndian(bytes, dataBytes, 4);
    bytes.append(dataBytes, 'U');
    WriteFile(path, bytes);
}

struct ErrorCase {
    const char* args;
    int code;
    std::string reason; // a part of the message
};

TEST_F(ConvertCommandTest, EachErrorNamesTheFileAndTheReason)
{
    WriteFile(dir / "song.flac", std::string("fLaC, but no WAV, MP3, WMA or Ogg Vorbis\n"));
    WriteFile(dir / "notaudio.mp3", std::string("just some text, no MPEG audio frame in it\n"));
    // An ID3v2 tag (an empty one) and no MPEG frame behind it.
    WriteFile(dir / "tagonly.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10));
    WriteUnknownFormatWav(dir / "odd.wav");
    std::string rifx = Text(dir / "in.wav");
    rifx[3] = 'X';
    WriteFile(dir / "rifx.wav", rifx);
    ::mkdir((dir / "empty").c_str(), 0755);
    MakeWav(dir / "mono8k.wav", 8000, 1, 0.3);
    MakeWav(dir / "mono22.wav", 22050, 1, 0.3);
    const ErrorCase cases[] = {
        {"nope.wav out.mp3", 1, "nope.wav: no such file"},
        {"song.flac out.mp3", 1, "song.flac: not a WAV, MP3, WMA or Ogg Vorbis file"},
        {"in.wav out.flac", 1, "out.flac: unsupported output kind"},
        {"in.wav missing/out.mp3", 1, "missing/out.mp3: destination directory missing does not exist"},
        {"in.wav out.mp3 --encoder-dir empty", 1, "MP3 encoder library not found: empty/lame_enc.so"},
        {"in.wav out.wma --bitrate 100", 1,
         "out.wma: no WMA format offers 100 kbit/s at 44100 Hz with 2 channel(s); nearest offered: 80 kbit/s, 96 kbit/s, "
         "128 kbit/s\n"},
        {"mono8k.wav out.wma --bitrate 128", 1,
         "out.wma: no WMA format offers 128 kbit/s at 8000 Hz with 1 channel(s); nearest offered: 64 kbit/s, 80 kbit/s, "
         "96 kbit/s\n"},
        {"mono22.wav out.wma --bitrate 300", 1,
         "out.wma: no WMA format offers 300 kbit/s at 22050 Hz with 1 channel(s); nearest offered: 192 kbit/s, "
         "256 kbit/s, 320 kbit/s\n"},
        {"in.wav out.wma --rate 12345", 1, "out.wma: no WMA format offers 12345 Hz with 2 channel(s); offered rates"},
        {"notaudio.mp3 out.wav", 1, "notaudio.mp3: not a WAV, MP3, WMA or Ogg Vorbis file"},
        {"tagonly.mp3 out.wav", 1, "tagonly.mp3: conversion failed: no audio in tagonly.mp3"},
        // The library's reason, which the probe cannot give.
        {"rifx.wav out.wav", 1,
         "rifx.wav: conversion failed: WAV reader: cannot read the WAV file rifx.wav: big-endian RIFX WAV files are "
         "not supported"},
        {"odd.wav out.wav", 1, "odd.wav: conversion failed: "},
        {"in.wav out.mp3 --to flac", 2, "--to takes wav, mp3, wma or ogg, not 'flac'"},
        {"in.wav", 2, "convert takes a source and a destination"},
        {"in.wav out.mp3 --bitrate lots", 2, "--bitrate takes a whole number"},
        {"in.wav out.mp3 --bits 8", 2, "--bits applies to WAV output only"},
        {"in.wav out.ogg --quality 12", 2, "--quality takes a whole number from 0 to 9"},
        {"in.wav out.mp3 --mode mono --channels 2", 2, "--mode mono does not fit --channels 2"},
        {"in.wav out.mp3 --frobnicate", 2, "unknown option --frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto outcome = Sonomill(dir, std::string("convert ") + c.args);
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        EXPECT_NE(outcome.err.find("sonomill: " + c.reason), std::string::npos) << outcome.err;
        if (c.code == 1)
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << "one line: " << outcome.err;
        else
            EXPECT_NE(outcome.err.find("sonomill convert --help"), std::string::npos);
        EXPECT_FALSE(FileExists(dir / "out.mp3"));
        EXPECT_FALSE(FileExists(dir / "out.wav"));
        EXPECT_FALSE(FileExists(dir / "__temp__.wav"));
        EXPECT_TRUE(StagingDirectories(dir.path()).empty());
    }
    // The library's own reason follows, naming the file.
    auto odd = Sonomill(dir, "convert odd.wav out.wav");
    EXPECT_GT(odd.err.size(), std::string("sonomill: odd.wav: conversion failed: \n").size());
    EXPECT_NE(odd.err.find("odd.wav", odd.err.find("failed: ")), std::string::npos) << odd.err;
}

TEST_F(ConvertCommandTest, UnreadableSourceAndUnwritableDirectory)
{
    std::string asUser = AsNobody(dir);
    ::chmod((dir / "in.wav").c_str(), 0644);
    MakeWav(dir / "locked.wav", 8000, 1, 0.1);
    ::chmod((dir / "locked.wav").c_str(), 0);
    ::mkdir((dir / "ro").c_str(), 0555);

    auto locked = Sonomill(dir, "convert locked.wav never.wav", asUser);
    EXPECT_EQ(locked.code, 1);
    EXPECT_NE(locked.err.find("sonomill: locked.wav: cannot read: Permission denied"), std::string::npos) << locked.err;
    EXPECT_FALSE(FileExists(dir / "never.wav"));

    auto readOnly = Sonomill(dir, "convert in.wav ro/out.wav", asUser);
    EXPECT_EQ(readOnly.code, 1);
    EXPECT_NE(readOnly.err.find("sonomill: ro/out.wav: destination directory ro is not writable"), std::string::npos)
        << readOnly.err;
    EXPECT_FALSE(FileExists(dir / "ro/out.wav"));
}

TEST_F(ConvertCommandTest, HelpForEachCommandAndTheVersion)
{
    for (const char* command : {"convert", "probe", "batch"}) {
        auto help = Sonomill(dir, std::string(command) + " --help");
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: sonomill ") + command, 0), 0u) << help.out;
    }
    auto general = Sonomill(dir, "--help");
    EXPECT_EQ(general.code, 0);
    EXPECT_NE(general.out.find("convert SRC DST"), std::string::npos);
    auto version = Sonomill(dir, "--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("sonomill ", 0), 0u);
    EXPECT_EQ(Sonomill(dir, "").code, 2);
    EXPECT_EQ(Sonomill(dir, "transmogrify a b").code, 2);
}

} // namespace
