// sonomill batch over a small tree with one broken file: the tree mirrored,
// the summary with reasons and exit 1, existing outputs skipped, --overwrite,
// options handed to every conversion.
#include <gtest/gtest.h>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

class BatchCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir((dir / "src").c_str(), 0755);
        ::mkdir((dir / "src/sub").c_str(), 0755);
        ::mkdir((dir / "src/sub/deeper").c_str(), 0755);
        MakeWav(dir / "src/a.wav", 44100, 2, 0.3);
        MakeWav(dir / "src/sub/b.wav", 22050, 1, 0.3);
        ASSERT_EQ(testing_support::Run("oggenc -Q -q 2 -o " + Quote(dir / "src/sub/deeper/c.ogg") + " " + Quote(dir / "src/sub/b.wav")), 0);
        WriteFile(dir / "src/sub/broken.mp3", std::string("this is not MPEG audio\n"));
        WriteFile(dir / "src/notes.txt", std::string("not a source\n"));
    }
    TempDir dir;
};

TEST_F(BatchCommandTest, MirrorsTheTreeAndReportsTheBrokenFile)
{
    auto outcome = Sonomill(dir, "batch -o out --to mp3 -j 2 src");
    EXPECT_EQ(outcome.code, 1) << outcome.err;
    for (const char* file : {"out/a.mp3", "out/sub/b.mp3", "out/sub/deeper/c.mp3"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Ffprobe(dir / file, "codec_name"), "mp3");
        EXPECT_NEAR(DurationSeconds(dir / file), 0.3, 0.1);
    }
    EXPECT_EQ(Ffprobe(dir / "out/sub/b.mp3", "sample_rate"), "22050"); // each file's own defaults
    EXPECT_FALSE(FileExists(dir / "out/sub/broken.mp3"));
    EXPECT_FALSE(FileExists(dir / "out/notes.mp3"));
    EXPECT_NE(outcome.err.find("failed  src/sub/broken.mp3: not a WAV, MP3, WMA or Ogg Vorbis file\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("3 done, 0 skipped, 1 failed\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("batch: 4/4 files"), std::string::npos) << outcome.err;
}

TEST_F(BatchCommandTest, SkipsExistingOutputsUnlessOverwrite)
{
    ASSERT_EQ(::unlink((dir / "src/sub/broken.mp3").c_str()), 0);
    ASSERT_EQ(Sonomill(dir, "batch -o out --to ogg src").code, 0);
    WriteFile(dir / "out/a.ogg", std::string("marker")); // stands for an output made earlier

    auto again = Sonomill(dir, "batch -o out --to ogg src");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("0 done, 3 skipped, 0 failed\n"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("skipped src/a.wav: output exists (use --overwrite)"), std::string::npos);
    EXPECT_EQ(Text(dir / "out/a.ogg"), "marker");

    auto overwrite = Sonomill(dir, "batch -o out --to ogg --overwrite -j 3 src");
    EXPECT_EQ(overwrite.code, 0) << overwrite.err;
    EXPECT_NE(overwrite.err.find("3 done, 0 skipped, 0 failed\n"), std::string::npos) << overwrite.err;
    EXPECT_EQ(Ffprobe(dir / "out/a.ogg", "codec_name"), "vorbis");
}

TEST_F(BatchCommandTest, FilesAndDirectoriesWithOptionsForEveryConversion)
{
    auto outcome = Sonomill(dir, "batch -o out --to wav --rate 8000 --channels 1 --bits 8 -q src/a.wav src/sub/deeper nope.wav");
    EXPECT_EQ(outcome.code, 1);
    for (const char* file : {"out/a.wav", "out/c.wav"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Ffprobe(dir / file, "sample_rate"), "8000");
        EXPECT_EQ(Ffprobe(dir / file, "channels"), "1");
        EXPECT_EQ(Ffprobe(dir / file, "codec_name"), "pcm_u8");
    }
    // Quiet: no progress and no summary, but the failure is still told.
    EXPECT_EQ(outcome.err, "failed  nope.wav: no such file\n");
}

TEST_F(BatchCommandTest, AnOutputDirectoryInsideTheSourcesIsNotASource)
{
    ASSERT_EQ(::unlink((dir / "src/sub/broken.mp3").c_str()), 0);
    ASSERT_EQ(Sonomill(dir, "batch -o src/converted --to wav src").code, 0);
    auto again = Sonomill(dir, "batch -o src/converted --to wav src");
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.err.find("0 done, 3 skipped, 0 failed\n"), std::string::npos) << again.err;
    EXPECT_FALSE(FileExists(dir / "src/converted/converted"));
}

// Outputs that share a directory, converted by as many workers at once: each
// output is its own source's (told apart by their lengths) and nothing else
// is left in the directory.
TEST_F(BatchCommandTest, WorkersWritingIntoOneDirectoryKeepTheirOutputsApart)
{
    ::mkdir((dir / "flat").c_str(), 0755);
    const int kFiles = 8;
    for (int i = 1; i <= kFiles; ++i)
        MakeWav(dir / ("flat/t" + std::to_string(i) + ".wav"), 22050, 1, 0.5 * i);
    auto outcome = Sonomill(dir, "batch -o out --to mp3 -j " + std::to_string(kFiles) + " flat");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.err.find(std::to_string(kFiles) + " done, 0 skipped, 0 failed\n"), std::string::npos);
    std::vector<std::string> expected;
    for (int i = 1; i <= kFiles; ++i) {
        std::string name = "t" + std::to_string(i) + ".mp3";
        expected.push_back(name);
        SCOPED_TRACE(name);
        EXPECT_NEAR(DurationSeconds(dir / ("out/" + name)), 0.5 * i, 0.1);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        listed.push_back(entry.path().filename().string());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

// Ctrl-C (or SIGHUP, SIGQUIT) during a batch: the workers stop and the batch exits 130; without
// --keep-partial nothing is left under OUTDIR (the partial outputs are in the
// Trash), with it the part of each file converted so far is in place; no
// worker directory is left behind either way.
TEST_F(BatchCommandTest, InterruptStopsTheWorkersAndLeavesNoWorkDirectories)
{
    ::mkdir((dir / "long").c_str(), 0755);
    const double kSeconds = 90;
    for (int i = 1; i <= 2; ++i)
        MakeWav(dir / ("long/t" + std::to_string(i) + ".wav"), 8000, 1, kSeconds);
    auto listing = [](const std::string& root) {
        std::vector<std::string> names;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            names.push_back(std::filesystem::relative(it->path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto writers = [&](const std::string& root) {
        int count = 0;
        for (const auto& name : listing(root))
            if (std::filesystem::path(name).filename() == "__temp__.wav" && FileSize(root + "/" + name) > 0)
                ++count;
        return count;
    };
    // The processes whose command line names `root` (the workers write under it).
    auto workers = [](const std::string& root) {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            // Read with read(2): a process that ends meanwhile fails it with ESRCH.
            std::string line;
            int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY);
            char chunk[4096];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;)
                line.append(chunk, static_cast<size_t>(n));
            if (fd >= 0)
                ::close(fd);
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (line.find(" convert ") != std::string::npos && line.find(root + "/") != std::string::npos)
                ++count;
        }
        return count;
    };
    struct {
        int signal;
        bool keep;
        const char* folder;
    } const cases[] = {
        {SIGINT, false, "discarded"},
        {SIGINT, true, "kept"},
        // The terminal closed, or Ctrl-\: as Ctrl-C, not the batch gone with its workers running.
        {SIGHUP, false, "hangup"},
        {SIGQUIT, false, "quit"},
    };
    for (const auto& c : cases) {
        const bool keep = c.keep;
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (keep ? " --keep-partial" : " discarded"));
        std::string out = dir / c.folder;
        std::vector<std::string> args = {"batch", "-o", out, "--to", "mp3", "--rate", "44100", "--channels", "2",
                                         "-j", "2", "-q"};
        if (keep)
            args.push_back("--keep-partial");
        args.push_back(dir / "long");
        Background batch(args, dir / "err.txt");
        ASSERT_TRUE(batch.Started());
        ASSERT_TRUE(WaitFor([&] { return writers(out) == 2; })) << "the two workers never wrote";
        batch.Signal(c.signal);
        EXPECT_EQ(batch.Finish(), 130) << Text(dir / "err.txt");
        EXPECT_EQ(workers(out), 0) << "workers outlived the batch";
        if (!keep) {
            EXPECT_EQ(listing(out), std::vector<std::string>{});
        } else {
            EXPECT_EQ(listing(out), (std::vector<std::string>{"t1.mp3", "t2.mp3"}));
            for (const char* name : {"t1.mp3", "t2.mp3"}) {
                EXPECT_EQ(Ffprobe(out + "/" + name, "codec_name"), "mp3") << name;
                EXPECT_LT(DurationSeconds(out + "/" + name), kSeconds - 1) << name;
            }
        }
        EXPECT_NE(Text(dir / "err.txt").find(": cancelled"), std::string::npos) << Text(dir / "err.txt");
    }
}

// A directory the command may not read is a failure of its own; the walk
// goes on past it and the rest is converted.
TEST_F(BatchCommandTest, AnUnreadableDirectoryFailsAndTheRestIsConverted)
{
    std::string asUser = AsNobody(dir);
    ::mkdir((dir / "src/locked").c_str(), 0700);
    MakeWav(dir / "src/locked/hidden.wav", 8000, 1, 0.1);
    ::chmod((dir / "src/locked").c_str(), 0); // for a user other than root
    ::mkdir((dir / "out").c_str(), 0777);
    ::chmod((dir / "out").c_str(), 0777);
    auto outcome = Sonomill(dir, "batch -o out --to wav -q src", asUser);
    EXPECT_EQ(outcome.code, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("failed  src/locked: cannot read the directory: Permission denied\n"), std::string::npos)
        << outcome.err;
    for (const char* file : {"out/a.wav", "out/sub/b.wav", "out/sub/deeper/c.wav"})
        EXPECT_EQ(Ffprobe(dir / file, "codec_name"), "pcm_s16le") << file;
    EXPECT_FALSE(FileExists(dir / "out/locked"));
    auto jobs = Sonomill(dir, "batch -o out --to wav --overwrite src --print-jobs", asUser);
    EXPECT_EQ(jobs.code, 1);
    EXPECT_NE(jobs.err.find("failed  src/locked: cannot read the directory"), std::string::npos) << jobs.err;
    EXPECT_EQ(std::count(jobs.out.begin(), jobs.out.end(), '\n'), 4) << jobs.out; // a, b, c and broken
}

TEST_F(BatchCommandTest, UsageErrorsStopBeforeAnyConversion)
{
    struct Case {
        const char* args;
        const char* reason;
    };
    const Case cases[] = {
        {"batch -o out --to wav --bitrate 96 src", "--bitrate does not apply to WAV output"},
        {"batch -o out src", "batch needs -o OUTDIR and --to KIND"},
        {"batch -o out --to flac src", "--to takes wav, mp3, wma or ogg"},
        {"batch -o out --to mp3", "batch takes one or more sources"},
        {"batch -o out --to mp3 -j 0 src", "--jobs takes a whole number from 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto outcome = Sonomill(dir, c.args);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
        EXPECT_FALSE(FileExists(dir / "out"));
    }
}

} // namespace
