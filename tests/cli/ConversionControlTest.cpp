// Signals to a running `sonomill convert`: SIGINT (Ctrl-C) cancels with exit
// 130, leaving an existing destination as it was or, with --keep-partial,
// putting the part converted so far in its place; SIGUSR1 pauses and resumes.
//
// The source is 90 s of 8 kHz mono, written as 44.1 kHz stereo MP3 by one
// encoder thread: small, but a conversion that takes long enough (most of a
// second) to be caught while it runs, and one that writes as it goes (the
// threaded encoder's file stays empty until its segments are done).
#include <gtest/gtest.h>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

constexpr double kSeconds = 90;

class ConversionControlTest : public ::testing::Test {
protected:
    void SetUp() override { MakeWav(dir / "long.wav", 8000, 1, kSeconds); }

    std::vector<std::string> Args(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> args = {"convert", dir / "long.wav", dir / "out.mp3", "--rate", "44100", "--channels", "2",
                                         "--threads", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // True once the conversion has written into its temporary file.
    bool Writing() const { return FileSize(StagedTemporary(dir.path())) > 0; }

    TempDir dir;
};

TEST_F(ConversionControlTest, CtrlCCancelsAndTheExistingDestinationStays)
{
    WriteFile(dir / "out.mp3", std::string("the destination as it was"));
    Background command(Args(), dir / "err.txt");
    ASSERT_TRUE(command.Started());
    ASSERT_TRUE(WaitFor([&] { return Writing(); }));
    command.Signal(SIGINT);
    EXPECT_EQ(command.Finish(), 130);
    EXPECT_EQ(Text(dir / "out.mp3"), "the destination as it was");
    EXPECT_FALSE(FileExists(dir / "__temp__.wav"));
    EXPECT_TRUE(StagingDirectories(dir.path()).empty());
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"}); // the partial output
    EXPECT_NE(Text(dir / "err.txt").find("cancelled"), std::string::npos) << Text(dir / "err.txt");
}

TEST_F(ConversionControlTest, KeepPartialPutsThePartConvertedSoFarInPlace)
{
    WriteFile(dir / "out.mp3", std::string("the destination as it was"));
    Background command(Args({"--keep-partial"}), dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return Writing(); }));
    command.Signal(SIGINT);
    EXPECT_EQ(command.Finish(), 130);
    EXPECT_FALSE(FileExists(dir / "__temp__.wav"));
    EXPECT_TRUE(StagingDirectories(dir.path()).empty());
    EXPECT_EQ(Ffprobe(dir / "out.mp3", "codec_name"), "mp3");
    double seconds = DurationSeconds(dir / "out.mp3");
    EXPECT_GT(seconds, 0);
    EXPECT_LT(seconds, kSeconds - 1);
    EXPECT_NE(Text(dir / "err.txt").find("the part converted so far is in"), std::string::npos);
}

TEST_F(ConversionControlTest, Sigusr1PausesAndResumes)
{
    Background command(Args(), dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return Writing(); }));
    command.Signal(SIGUSR1);
    // Told at once, even without a terminal.
    ASSERT_TRUE(WaitFor([&] { return Text(dir / "err.txt").find("paused") != std::string::npos; }, 5));
    long long pausedAt = SettledSize(StagedTemporary(dir.path()));
    EXPECT_FALSE(WaitFor([&] { return FileSize(StagedTemporary(dir.path())) != pausedAt; }, 0.5))
        << "the conversion goes on while paused";
    command.Signal(SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return FileSize(StagedTemporary(dir.path())) != pausedAt; }, 10)) << "it did not resume";
    EXPECT_EQ(command.Finish(), 0) << Text(dir / "err.txt");
    EXPECT_NEAR(DurationSeconds(dir / "out.mp3"), kSeconds, 0.2);
    EXPECT_FALSE(FileExists(dir / "__temp__.wav"));
    EXPECT_TRUE(StagingDirectories(dir.path()).empty());
}

TEST_F(ConversionControlTest, CtrlCWhilePausedStillCancels)
{
    Background command(Args(), dir / "err.txt");
    ASSERT_TRUE(WaitFor([&] { return Writing(); }));
    command.Signal(SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Text(dir / "err.txt").find("paused") != std::string::npos; }, 5));
    command.Signal(SIGINT);
    EXPECT_EQ(command.Finish(), 130);
    EXPECT_FALSE(FileExists(dir / "out.mp3"));
    EXPECT_FALSE(FileExists(dir / "__temp__.wav"));
    EXPECT_TRUE(StagingDirectories(dir.path()).empty());
}

} // namespace
