// The bash completion as `cmake --install` puts it, sourced in bash (with
// bash-completion loaded where it is installed) and driven as bash drives it (COMP_WORDS,
// COMP_CWORD), against the installed command.
#include <gtest/gtest.h>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

struct CompletionCase {
    const char* words;    // the words as bash splits them; the last one is completed
    const char* expected; // COMPREPLY, sorted, one per line
};

const CompletionCase kCases[] = {
    {"sonomill con", "convert"},
    {"sonomill ''", "--help\n--version\nbatch\nconvert\nprobe"},
    {"sonomill convert x.wav y.mp3 --b", "--bitrate\n--bits"},
    {"sonomill convert x.wav y.mp3 --vbr-m", "--vbr-max\n--vbr-min"},
    {"sonomill convert x.wav y.mp3 --to ''", "mp3\nogg\nwav\nwma"},
    {"sonomill convert x.wav y.mp3 --mode j", "joint"},
    {"sonomill batch --sh", "--shard"},
    {"sonomill batch --pr", "--print-jobs"},
    {"sonomill batch --qual", "--quality"}, // the conversion options too
    {"sonomill probe --j", "--json"},
    {"sonomill convert x.wav y.mp3 --resampler ''", "clean\nsimple"},
    {"sonomill convert x.wav y.mp3 --no-", "--no-gapless\n--no-tags"},
    {"sonomill convert --h", "--help"},
    {"sonomill probe --h", "--help"},
    {"sonomill batch --h", "--help"},
    {"sonomill convert so", "song.wav"},
};

TEST(CompletionTest, CompletesCommandsOptionsAndValues)
{
    TempDir dir;
    std::string prefix = dir / "prefix";
    std::string output;
    ASSERT_EQ(testing_support::Run("cmake --install " + Quote(SONOMILL_BUILD_DIR) + " --prefix " + Quote(prefix) + " 2>&1", &output),
              0)
        << output;
    std::string script = prefix + "/share/bash-completion/completions/sonomill";
    ASSERT_TRUE(FileExists(script));
    WriteFile(dir / "song.wav", std::string("x"));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.words);
        std::string program = "b=/usr/share/bash-completion/bash_completion; [ -r $b ] && source $b; source " +
                              Quote(script) +
                              "; COMP_WORDS=(" + c.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
                              " COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; _sonomill;"
                              " printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
        std::string reply;
        ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) + " && PATH=" + Quote(prefix + "/bin") + ":$PATH bash -c " +
                          Quote(program) + " 2>&1",
                      &reply),
                  0);
        EXPECT_EQ(reply, std::string(c.expected) + "\n");
    }
}

} // namespace
