// The example host in the README builds with a C compiler against the public
// header and converts a file; and the installed layout holds what the README
// says, with the man page, and its command finds its encoder by itself.
#include <gtest/gtest.h>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// Checks two promises of the README against a real build: its C example compiles and converts, and
// an installed tree works by itself. The first test cuts the example out of the README text,
// compiles it against the source tree's header and the built library, and runs it as a separate
// process. The second installs the build under a temporary prefix, looks for the expected files,
// renders the man page and converts a tagged file with the installed command. Both judge the
// results by exit codes, captured output and ffprobe.
std::string SourceRoot() { return FixturePath("../../"); }
// Relies on ModuleDir() ending in a slash and lying two levels below the build root.
std::string BuildRoot() { return ModuleDir() + "../../"; }

// The first ```c block after the heading.
std::string CodeAfter(const std::string& text, const std::string& heading)
{
    // The newlines on both sides make the heading match as a whole line, so a longer heading that
    // starts with the same words is passed over.
    auto at = text.find("\n" + heading + "\n");
    if (at == std::string::npos)
        return "";
    auto start = text.find("```c\n", at);
    if (start == std::string::npos)
        return "";
    // Skips the five characters of the opening fence and its newline, so the code starts at its
    // first line.
    start += 5;
    auto end = text.find("```", start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

TEST(ReadmeHostTest, TheExampleHostBuildsAndConverts)
{
    TempDir dir;
    std::string code = CodeAfter(Text(SourceRoot() + "README.md"), "## The C API");
    // CodeAfter returns an empty string when the heading or a fence is missing, and this stops the
    // test before the compiler gets an empty file.
    ASSERT_NE(code.find("ConvertFile"), std::string::npos) << "no example host in the README";
    WriteFile(dir / "host.c", code);
    std::string lib = BuildRoot() + "lib";
    // -Werror turns a mere warning in the example into a failure, and the rpath lets the host find
    // the built library at run time without an environment variable.
    std::string compile = "cc -std=c11 -Wall -Wextra -Werror " HOST_FLAGS " -I" + Quote(SourceRoot() + "include") + " " +
                          Quote(dir / "host.c") + " -L" + Quote(lib) + " -Wl,-rpath," + Quote(lib) +
                          " -lsonomill -lpthread -o " + Quote(dir / "host") + " 2>&1";
    std::string diagnostics;
    ASSERT_EQ(testing_support::Run(compile, &diagnostics), 0) << diagnostics;

    MakeWav(dir / "in.wav", 44100, 2, 0.5);
    std::string out;
    EXPECT_EQ(testing_support::Run(Quote(dir / "host") + " " + Quote(dir / "in.wav") + " " + Quote(dir / "out.mp3") + " " +
                      Quote(ModuleDir()) + " 2>&1",
                  &out),
              0)
        << out;
    EXPECT_EQ(Ffprobe(dir / "out.mp3", "codec_name"), "mp3");
    EXPECT_NEAR(DurationSeconds(dir / "out.mp3"), 0.5, 0.1);

    // A failure is told with the library's reason.
    EXPECT_EQ(testing_support::Run(Quote(dir / "host") + " " + Quote(dir / "in.wav") + " " + Quote(dir / "none/out.mp3") + " " +
                      Quote(ModuleDir()) + " 2>&1",
                  &out),
              1);
    // The directory "none" was never made, so the output cannot be created; the message must name
    // the source.
    EXPECT_NE(out.find("in.wav: "), std::string::npos) << out;
}

TEST(ReadmeHostTest, InstallLayoutWithTheManPage)
{
    TempDir prefix;
    std::string log;
    ASSERT_EQ(testing_support::Run("cmake --install " + Quote(BuildRoot()) + " --prefix " + Quote(prefix / "p") + " 2>&1", &log), 0)
        << log;
    for (const char* file : {"p/bin/sonomill", "p/lib/libsonomill.so", "p/lib/sonomill/lame_enc.so",
                             "p/lib/sonomill/urlmon.so", "p/lib/sonomill/sonomill-tags.so", "p/include/sonomill.h",
                             "p/share/man/man1/sonomill.1"}) {
        EXPECT_TRUE(FileExists(prefix / file)) << file;
    }
    std::string page;
    ASSERT_EQ(testing_support::Run("MANWIDTH=100 man -l " + Quote(prefix / "p/share/man/man1/sonomill.1") + " 2>&1", &page), 0) << page;
    EXPECT_NE(page.find("sonomill convert SRC DST"), std::string::npos) << page;
    EXPECT_NE(page.find("EXIT STATUS"), std::string::npos);

    // The installed command finds lame_enc.so beside it, with no --encoder-dir,
    // and its tag module there too.
    MakeWav(prefix / "tone.wav", 22050, 1, 0.3);
    // The title gives the installed command a tag to carry, so the conversion below needs the tag
    // module as well as the encoder.
    ASSERT_EQ(testing_support::Run("ffmpeg -v error -i " + Quote(prefix / "tone.wav") + " -c copy -metadata title=Installed " +
                                   Quote(prefix / "in.wav")),
              0);
    std::string out;
    EXPECT_EQ(testing_support::Run(Quote(prefix / "p/bin/sonomill") + " convert " + Quote(prefix / "in.wav") + " " +
                      Quote(prefix / "out.mp3") + " 2>&1",
                  &out),
              0)
        << out;
    // A tag module that cannot be loaded costs a warning, not the exit code, so the 0 above does
    // not prove that it was found.
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(Ffprobe(prefix / "out.mp3", "codec_name"), "mp3");
    EXPECT_EQ(Ffprobe(prefix / "out.mp3", "format_tags=title"), "Installed");
}

} // namespace
