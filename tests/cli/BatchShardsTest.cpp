// sonomill batch --shard and --print-jobs over a tree of small WAVs: the
// shares of N cover every file exactly once, whatever OUTDIR is spelt like;
// the printed commands, run by GNU parallel from elsewhere, convert the tree
// with the batch's options, names with spaces, quotes and newlines included.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// The files of the tree, under src/.
std::vector<std::string> TreeFiles()
{
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        std::string folder = i % 3 == 0 ? "" : i % 3 == 1 ? "one/" : "one/two deep/";
        files.push_back(folder + (i == 7 ? "it's " : i == 11 ? "line\nbreak " : "t") + std::to_string(i) + ".wav");
    }
    return files;
}

// The NUL-ended records of `text`.
std::vector<std::string> Records(const std::string& text)
{
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        records.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the last record ends with NUL";
    return records;
}

class BatchShardsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"src", "src/one", "src/one/two deep"})
            ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
        for (const auto& file : TreeFiles())
            MakeWav(dir / ("src/" + file), 8000, 1, 0.2);
    }
    std::vector<std::string> Jobs(const std::string& options)
    {
        auto outcome = Sonomill(dir, "batch --to mp3 --bitrate 64 src --print-jobs -0 " + options);
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        return Records(outcome.out);
    }
    TempDir dir;
};

TEST_F(BatchShardsTest, ThreeSharesCoverEveryFileExactlyOnce)
{
    std::vector<std::string> all = Jobs("-o out");
    ASSERT_EQ(all.size(), TreeFiles().size());
    std::multiset<std::string> union_;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        auto share = Jobs("-o out --shard " + std::to_string(k) + "/3");
        EXPECT_FALSE(share.empty());
        EXPECT_LT(share.size(), all.size());
        union_.insert(share.begin(), share.end());
        // The share goes by the path under OUTDIR, not by how OUTDIR is spelt.
        EXPECT_EQ(Jobs("-o ./out/ --shard " + std::to_string(k) + "/3"), share);
    }
    EXPECT_EQ(union_, std::multiset<std::string>(all.begin(), all.end())); // disjoint and complete
    EXPECT_EQ(Jobs("-o out --shard 1/1"), all);
    // Without -0 the same commands, each ending in a newline.
    auto lines = Sonomill(dir, "batch -o out --to mp3 --bitrate 64 src --print-jobs");
    std::string joined;
    for (const auto& job : all)
        joined += job + "\n";
    EXPECT_EQ(lines.out, joined);
    EXPECT_FALSE(FileExists(dir / "out")); // printing converts nothing

    for (const char* bad : {"0/3", "4/3", "3", "1/0", "x/2", "1/2/3"}) {
        auto outcome = Sonomill(dir, std::string("batch -o out --to mp3 src --print-jobs --shard ") + bad);
        EXPECT_EQ(outcome.code, 2) << bad;
        EXPECT_NE(outcome.err.find("--shard takes K/N"), std::string::npos) << outcome.err;
    }
}

// A listing cut short by a full disk is a failure, said on stderr.
TEST_F(BatchShardsTest, AListingThatCannotBeWrittenFails)
{
    for (const char* args : {"batch -o out --to mp3 src --print-jobs", "probe src/t0.wav", "probe --json src/t0.wav",
                             "batch --help"}) {
        SCOPED_TRACE(args);
        int code = testing_support::Run("cd " + Quote(dir.path()) + " && " + Quote(Command()) + " " + args +
                                        " >/dev/full 2>err.txt </dev/null");
        EXPECT_EQ(code, 1);
        EXPECT_NE(Text(dir / "err.txt").find("sonomill: cannot write the standard output: No space left on device"),
                  std::string::npos)
            << Text(dir / "err.txt");
    }
}

// The printed paths are absolute but not normalised: "link/../x" is not "x"
// when link is a symbolic link to a directory elsewhere.
TEST_F(BatchShardsTest, PrintedPathsKeepWhatSymbolicLinksMean)
{
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "elsewhere/inner").c_str(), 0755), 0);
    MakeWav(dir / "elsewhere/x.wav", 8000, 1, 0.2);
    ASSERT_EQ(::symlink("elsewhere/inner", (dir / "link").c_str()), 0);
    auto jobs = Sonomill(dir, "batch -o ./out/ --to wav link/../x.wav --print-jobs");
    ASSERT_EQ(jobs.code, 0) << jobs.err;
    EXPECT_NE(jobs.out.find("'" + dir / "link/../x.wav" + "' '" + dir / "out/x.wav" + "'\n"), std::string::npos)
        << jobs.out;
    std::string output;
    ASSERT_EQ(testing_support::Run("cd / && sh -c " + Quote(jobs.out) + " 2>&1", &output), 0) << output;
    EXPECT_EQ(Ffprobe(dir / "out/x.wav", "sample_rate"), "8000");
}

TEST_F(BatchShardsTest, GnuParallelRunsThePrintedJobs)
{
    ASSERT_TRUE(HaveTool("parallel"));
    // An output that exists is left out unless --overwrite.
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    WriteFile(dir / "out/t0.mp3", std::string("made earlier"));
    auto skipped = Sonomill(dir, "batch -o out --to mp3 src --print-jobs -0");
    EXPECT_EQ(Records(skipped.out).size(), TreeFiles().size() - 1);
    EXPECT_NE(skipped.err.find("skipped src/t0.wav: output exists (use --overwrite)"), std::string::npos);
    ASSERT_EQ(::unlink((dir / "out/t0.mp3").c_str()), 0);

    // Run from another directory: the commands carry absolute paths, also
    // of the encoder directory given relative to where batch ran.
    ASSERT_EQ(::symlink(ModuleDir().c_str(), (dir / "encoders").c_str()), 0);
    std::string command = "cd " + Quote(dir.path()) + " && " + Quote(Command()) +
                          " batch -o out --to mp3 --bitrate 64 -q --encoder-dir encoders src --print-jobs -0"
                          " | (cd / && parallel --will-cite -0 -j 4)";
    std::string output;
    ASSERT_EQ(testing_support::Run(command + " 2>&1", &output), 0) << output;
    EXPECT_EQ(output, ""); // -q carried to every job
    for (const auto& file : TreeFiles()) {
        std::string mp3 = dir / ("out/" + file.substr(0, file.size() - 4) + ".mp3");
        SCOPED_TRACE(mp3);
        EXPECT_EQ(Ffprobe(mp3, "codec_name"), "mp3");
        EXPECT_EQ(Ffprobe(mp3, "bit_rate"), "64000");
        EXPECT_EQ(Ffprobe(mp3, "sample_rate"), "8000");
        // Gapless: the decoder trims the encoder delay and padding the
        // Info/LAME frame records, so the length is the source's.
        Pcm decoded;
        ASSERT_TRUE(DecodeWithFfmpeg(mp3, decoded));
        EXPECT_NEAR(static_cast<double>(decoded.samples.size()) / decoded.channels / decoded.rate, 0.2, 0.03);
    }
    for (const char* folder : {"out", "out/one", "out/one/two deep"})
        EXPECT_TRUE(StagingDirectories(dir / folder).empty()) << folder;
}

} // namespace
