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
        EXPECT_NEAR(DurationSeconds(mp3), 0.2, 0.2);
    }
    for (const char* folder : {"out", "out/one", "out/one/two deep"})
        EXPECT_TRUE(StagingDirectories(dir / folder).empty()) << folder;
}

} // namespace
