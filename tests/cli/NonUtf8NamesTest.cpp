// File names whose bytes are not UTF-8 (Latin-1 names from old archives) on
// the command line: convert, probe and batch read and write exactly those
// bytes and print them back as given; JSON gives U+FFFD for each such byte so
// that strict parsers take it.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// In Latin-1 the byte E9 is an accented e. In UTF-8 it would open a three-byte sequence, and
// neither "p" nor "." can continue one, so both names are invalid UTF-8.
const std::string kFolder = "r\xE9pertoire";
const std::string kSource = kFolder + "/caf\xE9.wav";

// Sorted, because a directory iterator gives entries in no set order. std::string compares bytes
// as unsigned, so a name starting with FF comes after one starting with "c". Subfolders are listed
// by name but not entered.
std::vector<std::string> Names(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class NonUtf8NamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir / kFolder);
        MakeWav(dir / kSource, 44100, 2, 1.0);
    }
    TempDir dir;
};

TEST_F(NonUtf8NamesTest, ConvertWritesTheDestinationUnderItsBytes)
{
    // The literal is split after \xFF because a hex escape takes every hex digit that follows:
    // "c", "a" and "f" would all be read into it.
    const std::string destination = kFolder + "/\xFF" "caf\xE9.mp3";
    // The encoder library is found in a Latin-1 directory too.
    std::filesystem::create_directory(dir / "enc\xE9");
    std::filesystem::create_symlink(ModuleDir() + "lame_enc.so", dir / "enc\xE9/lame_enc.so");
    auto outcome = Sonomill(dir, "convert " + Quote(kSource) + " " + Quote(destination) + " --encoder-dir " +
                                     Quote(dir / "enc\xE9"));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // Comparing the whole listing also catches a second file left behind or a name written in
    // another encoding, which a check for the one file would miss.
    EXPECT_EQ(Names(dir / kFolder), (std::vector<std::string>{"caf\xE9.wav", "\xFF" "caf\xE9.mp3"}));
    EXPECT_EQ(Ffprobe(dir / destination, "codec_name"), "mp3");
    EXPECT_NEAR(DurationSeconds(dir / destination), 1.0, 0.1);
    EXPECT_NE(outcome.err.find("\xFF" "caf\xE9.mp3: 100%"), std::string::npos) << outcome.err; // the progress line

    auto missing = Sonomill(dir, "convert " + Quote(kFolder + "/absent\xE9.wav") + " out.wav");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "sonomill: " + kFolder + "/absent\xE9.wav: no such file\n");
}

TEST_F(NonUtf8NamesTest, ProbePrintsTheNameAsGiven)
{
    auto outcome = Sonomill(dir, "probe " + Quote(kSource));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // The rate is 44100 * 2 * 16 = 1411200 bit/s, printed in whole kbit/s as 1411.
    EXPECT_EQ(outcome.out, kSource + ": WAV, PCM 16-bit, 2 channels, 44100 Hz, 1411 kbit/s, 0:01.000\n");
}

TEST_F(NonUtf8NamesTest, ProbeJsonIsValidUtf8WithReplacementCharacters)
{
    // The same accented letter in valid UTF-8 (C3 A9), to show that only the invalid bytes are
    // replaced.
    MakeWav(dir / "caf\xC3\xA9.wav", 8000, 1, 0.5);
    auto outcome = Sonomill(dir, "probe --json " + Quote(kSource) + " " + Quote("caf\xC3\xA9.wav"));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    WriteFile(dir / "probe.json", outcome.out);
    // Strict: the bytes must be UTF-8 and the text JSON.
    const char* script = "import json,sys\n"
                         "for o in json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')):\n"
                         "    print(ascii(o['file']), o['recognised'], o['sampleRate'])\n";
    std::string parsed;
    ASSERT_EQ(testing_support::Run("python3 -c " + Quote(script) + " " + Quote(dir / "probe.json"), &parsed), 0) << outcome.out;
    EXPECT_EQ(parsed, "'r\\ufffdpertoire/caf\\ufffd.wav' True 44100\n'caf\\xe9.wav' True 8000\n");
    ASSERT_TRUE(HaveTool("jq"));
    std::string files;
    ASSERT_EQ(testing_support::Run("jq -r '.[].file' " + Quote(dir / "probe.json"), &files), 0);
    // A second parser, and this time raw bytes: EF BF BD is U+FFFD in UTF-8, while C3 A9 comes
    // through unchanged.
    EXPECT_EQ(files, "r\xEF\xBF\xBDpertoire/caf\xEF\xBF\xBD.wav\ncaf\xC3\xA9.wav\n");
}

TEST_F(NonUtf8NamesTest, BatchMirrorsLatin1Trees)
{
    const std::string source = "in\xE9";
    std::filesystem::create_directories(dir / (source + "/d\xFF"));
    MakeWav(dir / (source + "/caf\xE9.wav"), 22050, 1, 0.5);
    // The Ogg file is encoded from the WAV above it, so the tree holds two source types at two
    // depths, with a non-UTF-8 name at each level.
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) + " && oggenc -Q -q 3 -o " + Quote(source + "/d\xFF/b\xE9.ogg") + " " +
                  Quote(source + "/caf\xE9.wav")),
              0);
    auto outcome = Sonomill(dir, "batch -o " + Quote("out\xE9") + " --to mp3 -j 2 " + Quote(source));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(Names(dir / "out\xE9"), (std::vector<std::string>{"caf\xE9.mp3", "d\xFF"}));
    // Names does not descend, so the subfolder needs a listing of its own.
    EXPECT_EQ(Names(dir / "out\xE9/d\xFF"), std::vector<std::string>{"b\xE9.mp3"});
    for (const char* output : {"out\xE9/caf\xE9.mp3", "out\xE9/d\xFF/b\xE9.mp3"}) {
        EXPECT_EQ(Ffprobe(dir / output, "codec_name"), "mp3") << output;
        EXPECT_NEAR(DurationSeconds(dir / output), 0.5, 0.1) << output;
    }
}

} // namespace
