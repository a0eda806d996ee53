// How often reading what a source is opens it: `sonomill probe` (one
// GetSourceInfo) under strace, counting the opens of the source's path. The
// first bytes and the kind's probe share one opening where the probe reads
// through a handle (MP3); the AVIFile and Windows Media readers open the
// path themselves, once. The command then reads the tags through TagLib,
// which opens the file once more (kTagOpen).
#include <gtest/gtest.h>

#include <string>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

constexpr int kTagOpen = 1;

int OpensOf(const TempDir& dir, const std::string& name)
{
    std::string trace = dir / (name + ".trace");
    Sonomill(dir, "probe " + Quote(name), "strace -f -qq -o " + Quote(trace) + " -e trace=open,openat,creat ");
    std::string text = Text(trace);
    int opens = 0;
    const std::string quoted = name + "\"";
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1))
        ++opens;
    return opens;
}

TEST(SourceOpens, GetSourceInfoOpensEachSourceOnceForItsKind)
{
    TempDir dir;
    MakeWav(dir / "tone.wav", 44100, 2, 0.5);
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) +
                                   " && lame --quiet -b 128 tone.wav tone.mp3"
                                   " && ffmpeg -v error -y -i tone.wav -c:a wmav2 -b:a 64k tone.wma"
                                   " && oggenc -Q -q 3 -o tone.ogg tone.wav"),
              0);
    const struct {
        const char* name;
        int most;
    } cases[] = {
        {"tone.mp3", 1}, // sniffed and probed through one handle
        {"tone.wav", 2}, // sniffed, then opened by AVIFile
        {"tone.wma", 2}, // sniffed, then opened by the reader
        {"tone.ogg", 3}, // sniffed, then read for the header and for the last granule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int opens = OpensOf(dir, c.name);
        EXPECT_GE(opens, 1);
        EXPECT_LE(opens, c.most + kTagOpen);
    }
}

} // namespace
