// What `sonomill convert` never does to files: a conversion onto its own
// source with --recycle-source keeps one version whatever fails; several
// commands converting into one folder at once all succeed; a FIFO source
// fails at once; a second SIGTERM, Ctrl-C, SIGHUP or SIGQUIT ends the command
// with 130 even while the library is stuck, and a closed stderr pipe does not
// end it at all, leaving no staging directory behind.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

std::string Hash(const std::string& path)
{
    std::string out;
    testing_support::Run("sha256sum " + Quote(path) + " 2>/dev/null | cut -c1-64", &out);
    return out;
}

bool IsNewOutput(const std::string& path)
{
    Pcm pcm;
    return ReadWav(path, pcm) && pcm.rate == 44100 && pcm.channels == 2 && !pcm.samples.empty();
}

TEST(ConvertSafety, RecyclingTheSourceOfAConversionOntoItselfKeepsTheOriginalInTheTrash)
{
    struct {
        const char* name;
        const char* destination; // link.wav is a hard link to song.wav
        const char* prefix;      // environment for the command
        int code;
        const char* trashed;     // where the original is afterwards
        const char* newFile;     // where the new file is, or ""
        const char* message;
    } const cases[] = {
        {"same path", "song.wav", "", 0, "data/Trash/files/song.wav", "song.wav", ""},
        {"./ in the destination", "./song.wav", "", 0, "data/Trash/files/song.wav", "song.wav", ""},
        {"a hard link as the destination", "link.wav", "", 0, "data/Trash/files/song.wav", "link.wav", ""},
        // The Trash cannot be made: the original stays where it is.
        {"no Trash", "song.wav", "XDG_DATA_HOME=no-data ", 1, "song.wav", "",
         "cannot send the source to the Trash"},
    };
    TempDir dir;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = dir.CaseFolder(std::to_string(index++));
        MakeWav(folder + "/song.wav", 8000, 1, 0.5);
        WriteFile(folder + "/no-data", std::string("not a directory"));
        if (std::string(c.destination) == "link.wav") {
            ASSERT_EQ(::link((folder + "/song.wav").c_str(), (folder + "/link.wav").c_str()), 0);
        }
        std::string original = Hash(folder + "/song.wav");
        Outcome outcome;
        outcome.code = testing_support::Run("cd " + Quote(folder) + " && " + c.prefix + Quote(Command()) + " convert song.wav " +
                               c.destination + " --rate 44100 --channels 2 --recycle-source --quiet 2>" +
                               Quote(folder + "/err.txt") + " </dev/null",
                           nullptr);
        outcome.err = Text(folder + "/err.txt");
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        std::string trashed = std::string(c.trashed).rfind("data/", 0) == 0 ? dir / c.trashed : folder + "/" + c.trashed;
        EXPECT_EQ(Hash(trashed), original) << "the original is not at " << c.trashed;
        if (*c.newFile) {
            EXPECT_TRUE(IsNewOutput(folder + "/" + c.newFile));
        }
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_TRUE(StagingDirectories(folder).empty());
        EXPECT_FALSE(FileExists(folder + "/__temp__.wav"));
    }
}

TEST(ConvertSafety, CommandsConvertingIntoOneFolderAtOnceAllSucceed)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // A long conversion holds its temporary file while the others run. One
    // encoder thread writes as it goes: the threaded encoder's file stays
    // empty until its segments are done, too briefly to catch it growing.
    MakeWav(dir / "long.wav", 8000, 1, 90);
    Background longOne({"convert", dir / "long.wav", dir / "out/long.mp3", "--rate", "44100", "--channels", "2",
                        "--threads", "1"},
                       dir / "long.err");
    ASSERT_TRUE(WaitFor([&] { return FileSize(StagedTemporary(dir / "out")) > 0; }));
    // Paused until the others have run, however fast this machine is.
    longOne.Signal(SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Text(dir / "long.err").find("paused") != std::string::npos; }));
    // Four more at once, as xargs -P4 runs them; each keeps its source's rate
    // and channels, so the output's samples are the source's.
    const int rates[] = {8000, 11025, 16000, 22050};
    std::string list;
    for (int rate : rates) {
        std::string name = "s" + std::to_string(rate);
        WriteWav16(dir / (name + ".wav"), rate, 1, TestSignal(rate, 1, rate / 2 + rate % 7));
        list += Quote(dir / (name + ".wav")) + " " + Quote(dir / ("out/" + name + ".wav")) + " ";
    }
    std::string output;
    int status = testing_support::Run("printf '%s %s\\n' " + list + " | xargs -P4 -n2 " + Quote(Command()) + " convert --quiet 2>&1",
                     &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(StagingDirectories(dir / "out").size(), 1u); // the long one's, still converting
    longOne.Signal(SIGUSR1);
    EXPECT_EQ(longOne.Finish(), 0) << Text(dir / "long.err");
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        std::string name = "s" + std::to_string(rate);
        Pcm source, decoded;
        ASSERT_TRUE(ReadWav(dir / (name + ".wav"), source));
        ASSERT_TRUE(DecodeWithFfmpeg(dir / ("out/" + name + ".wav"), decoded));
        EXPECT_EQ(decoded.rate, rate);
        EXPECT_EQ(decoded.samples, source.samples);
    }
    EXPECT_EQ(Ffprobe(dir / "out/long.mp3", "codec_name"), "mp3");
    EXPECT_NEAR(DurationSeconds(dir / "out/long.mp3"), 90, 0.5);
    EXPECT_TRUE(StagingDirectories(dir / "out").empty());
    EXPECT_FALSE(FileExists(dir / "out/__temp__.wav"));
}

// Progress written to a pipe whose reader has gone fails (EPIPE) without
// ending the conversion.
TEST(ConvertSafety, AClosedStderrPipeDoesNotEndTheConversion)
{
    TempDir dir;
    MakeWav(dir / "long.wav", 8000, 1, 90);
    std::string output;
    testing_support::Run("cd " + Quote(dir.path()) + " && { " + Quote(Command()) +
                             " convert long.wav out.mp3 --rate 44100 --channels 2 2>&1; echo $? >code.txt; } | true",
                         &output);
    EXPECT_EQ(Text(dir / "code.txt"), "0\n");
    EXPECT_NEAR(DurationSeconds(dir / "out.mp3"), 90, 0.5);
    EXPECT_TRUE(StagingDirectories(dir.path()).empty());
}

TEST(ConvertSafety, AFifoSourceFailsAtOnce)
{
    for (bool withWriter : {false, true}) {
        SCOPED_TRACE(withWriter ? "with a writer" : "without a writer");
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
        int writer = withWriter ? ::open((dir / "pipe.wav").c_str(), O_RDWR | O_NONBLOCK) : -1;
        if (withWriter) {
            ASSERT_EQ(::write(writer, "RIFF", 4), 4);
        }
        // The deadline: a command still blocked after it is killed (exit 137).
        Outcome outcome = Sonomill(dir, "convert pipe.wav out.mp3", "timeout -s KILL 60 ");
        EXPECT_EQ(outcome.code, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("pipe.wav: not a regular file"), std::string::npos) << outcome.err;
        EXPECT_FALSE(FileExists(dir / "out.mp3"));
        EXPECT_TRUE(StagingDirectories(dir.path()).empty());
        if (writer >= 0)
            ::close(writer);
    }
}

TEST(ConvertSafety, ASecondSignalEndsTheCommandWhileTheLibraryIsStuck)
{
    const std::string stuckEncoder = std::string(SONOMILL_TEST_BINARY_DIR) + "modules/hangs/";
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        MakeWav(dir / "in.wav", 8000, 1, 1);
        WriteFile(dir / "out.mp3", std::string("the destination as it was"));
        Background command({"convert", dir / "in.wav", dir / "out.mp3", "--encoder-dir", stuckEncoder},
                           dir / "err.txt");
        ASSERT_TRUE(command.Started());
        // The library has claimed its temporary file: it is in the conversion.
        ASSERT_TRUE(WaitFor([&] { return !StagedTemporary(dir.path()).empty(); }));
        // The first signal only asks the library to stop, which it cannot;
        // the signals are repeated until one comes after the first was taken.
        int code = -1;
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            command.Signal(signal);
            ended = WaitFor([&] { return command.Ended(code); }, 0.1);
        }
        ASSERT_TRUE(ended) << "the command did not stop";
        EXPECT_EQ(code, 130) << Text(dir / "err.txt");
        EXPECT_NE(Text(dir / "err.txt").find("cancelled"), std::string::npos) << Text(dir / "err.txt");
        EXPECT_TRUE(StagingDirectories(dir.path()).empty());
        EXPECT_EQ(Text(dir / "out.mp3"), "the destination as it was");
    }
}

} // namespace
