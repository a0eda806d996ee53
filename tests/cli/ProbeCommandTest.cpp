// sonomill probe: what it says of files made by independent tools (sox, lame,
// oggenc, ffmpeg), in text and as JSON read back with Python's parser.
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

using Fields = std::map<std::string, std::string>;

// Parses the JSON array with python3 into file -> field -> value (JSON text of
// the value: 22050, "WAV", true, null).
std::map<std::string, Fields> ParseJson(const TempDir& dir, const std::string& json)
{
    // The JSON goes through a file, so none of its quotes or backslashes have to survive the
    // shell.
    WriteFile(dir / "probe.json", json);
    // Prints one line per field, such as: tone.wav sampleRate 22050. json.dumps escapes line
    // breaks, so a value cannot spill onto a second line.
    const char* script = "import json,sys\n"
                         "for o in json.load(open(sys.argv[1])):\n"
                         "    for k, v in o.items():\n"
                         "        print(o['file'], k, json.dumps(v))\n";
    std::string out;
    // Text that Python cannot parse gives an empty map, which the callers see as missing files or
    // empty values.
    if (testing_support::Run("python3 -c " + Quote(script) + " " + Quote(dir / "probe.json"), &out) != 0)
        return {};
    std::map<std::string, Fields> files;
    std::istringstream lines(out);
    std::string file, key, value;
    // File and key end at white space, so this works only for names without spaces. The value is
    // the rest of the line, since "PCM 16-bit" has a space in it; std::ws drops the separator
    // before it.
    while (lines >> file >> key && std::getline(lines >> std::ws, value))
        files[file][key] = value;
    return files;
}

// Gives each test one file of every source type, plus two named .mp3 that hold no audio.
class ProbeCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeWav(dir / "tone.wav", 22050, 1, 0.5);
        // The order matters: sox writes stereo.wav before lame and ffmpeg read it, and oggenc
        // needs the tone.wav made above. With && the first tool that fails stops the chain and
        // fails the setup.
        ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) +
                      " && sox -n -r 44100 -c 2 -b 16 stereo.wav synth 2 sine 440 sine 550"
                      " && lame --quiet -b 128 stereo.wav cbr.mp3"
                      " && oggenc -Q -q 3 -o tone.ogg tone.wav"
                      " && ffmpeg -v error -y -i stereo.wav -c:a wmav2 -b:a 64k tone.wma"),
                  0);
        WriteFile(dir / "text.mp3", std::string("no audio here\n"));
        // An ID3v2 tag (an empty one) and no MPEG frame behind it.
        WriteFile(dir / "tagonly.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10));
    }
    TempDir dir;
};

TEST_F(ProbeCommandTest, JsonValuesForEachSourceType)
{
    auto outcome = Sonomill(dir, "probe --json tone.wav cbr.mp3 tone.ogg tone.wma");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    auto files = ParseJson(dir, outcome.out);
    // Checked first because operator[] below creates an empty entry for a file that is absent,
    // which would show only as a row of empty values.
    ASSERT_EQ(files.size(), 4u) << outcome.out;

    Fields wav = files["tone.wav"];
    EXPECT_EQ(wav["recognised"], "true");
    EXPECT_EQ(wav["error"], "null");
    // Values are kept as JSON text, so a string still has its quotes while a number has none.
    EXPECT_EQ(wav["type"], "\"WAV\"");
    EXPECT_EQ(wav["format"], "\"PCM 16-bit\"");
    EXPECT_EQ(wav["formatTag"], "1");
    EXPECT_EQ(wav["channels"], "1");
    EXPECT_EQ(wav["sampleRate"], "22050");
    EXPECT_EQ(wav["bitsPerSample"], "16");
    // 22050 Hz * 1 channel * 16 bits = 352800 bit/s.
    EXPECT_EQ(wav["bitrate"], "352800");
    EXPECT_EQ(wav["durationMs"], "500");

    Fields mp3 = files["cbr.mp3"];
    EXPECT_EQ(mp3["type"], "\"MP3\"");
    EXPECT_EQ(mp3["format"], "\"MPEG Layer III\"");
    EXPECT_EQ(mp3["formatTag"], "85");
    EXPECT_EQ(mp3["channels"], "2");
    EXPECT_EQ(mp3["sampleRate"], "44100");
    EXPECT_EQ(mp3["bitrate"], "128000");

    Fields ogg = files["tone.ogg"];
    EXPECT_EQ(ogg["type"], "\"Ogg Vorbis\"");
    EXPECT_EQ(ogg["formatTag"], "26447");
    EXPECT_EQ(ogg["channels"], "1");
    EXPECT_EQ(ogg["sampleRate"], "22050");
    EXPECT_EQ(ogg["durationMs"], "500");
    // oggenc was given a quality, not a bitrate, so no exact figure is expected here.
    EXPECT_GT(std::stol(ogg["bitrate"]), 0);

    Fields wma = files["tone.wma"];
    EXPECT_EQ(wma["type"], "\"WMA\"");
    EXPECT_EQ(wma["formatTag"], "353");
    EXPECT_EQ(wma["channels"], "2");
    EXPECT_EQ(wma["sampleRate"], "44100");
    EXPECT_EQ(wma["bitrate"], Ffprobe(dir / "tone.wma", "bit_rate"));
    // std::stol throws on "null", so the test has to stop here if the duration is missing.
    ASSERT_NE(wma["durationMs"], "null");
    EXPECT_NEAR(std::stol(wma["durationMs"]), DurationSeconds(dir / "tone.wma") * 1000, 50);
}

TEST_F(ProbeCommandTest, Mp3DurationFromTheHeaderOrTheSize)
{
    // With -V the bitrate changes from frame to frame, so the file size and one frame's bitrate do
    // not give the length. At a constant 128 kbit/s they do: two seconds are about 32000 bytes.
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) + " && lame --quiet -V 4 stereo.wav vbr.mp3"), 0);
    auto files = ParseJson(dir, Sonomill(dir, "probe --json cbr.mp3 vbr.mp3").out);
    for (const char* name : {"cbr.mp3", "vbr.mp3"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(files[name]["durationMs"], "null");
        EXPECT_NEAR(std::stol(files[name]["durationMs"]), DurationSeconds(dir / name) * 1000, 100);
    }
}

TEST_F(ProbeCommandTest, TextLinesAndFilesItCannotRead)
{
    // Readable and unreadable files in one run: the exit code is 1, yet each file still gets its
    // line.
    auto outcome = Sonomill(dir, "probe tone.wav tone.ogg tone.wma text.mp3 tagonly.mp3 nope.ogg notes.txt");
    EXPECT_EQ(outcome.code, 1);
    // 352800 bit/s is printed as 352, cut off and not rounded to 353.
    EXPECT_NE(outcome.out.find("tone.wav: WAV, PCM 16-bit, 1 channel, 22050 Hz, 352 kbit/s, 0:00.500\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("tone.ogg: Ogg Vorbis, Vorbis, 1 channel, 22050 Hz, "), std::string::npos);
    // The match ends at "0:02." because the encoded length need not be exactly two seconds.
    EXPECT_NE(outcome.out.find("tone.wma: WMA, Windows Media Audio, 2 channels, 44100 Hz, 64 kbit/s, 0:02."),
              std::string::npos)
        << outcome.out;
    // Text is of no kind whatever its name; a tag is MP3 content without audio.
    EXPECT_NE(outcome.out.find("text.mp3: not a WAV, MP3, WMA or Ogg Vorbis file\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("tagonly.mp3: not a readable MP3 file\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("nope.ogg: no such file\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("notes.txt: no such file\n"), std::string::npos);

    // Written only now, since the run above needs notes.txt to be absent. The same name then goes
    // from "no such file" to a file of no known type.
    WriteFile(dir / "notes.txt", std::string("text"));
    auto json = Sonomill(dir, "probe --json notes.txt text.mp3 tone.wav");
    EXPECT_EQ(json.code, 1);
    auto files = ParseJson(dir, json.out);
    EXPECT_EQ(files["notes.txt"]["recognised"], "false");
    EXPECT_EQ(files["notes.txt"]["error"], "\"not a WAV, MP3, WMA or Ogg Vorbis file\"");
    EXPECT_EQ(files["text.mp3"]["error"], "\"not a WAV, MP3, WMA or Ogg Vorbis file\"");
    // The field must be there with the value null; a field left out would read as an empty string
    // here.
    EXPECT_EQ(files["text.mp3"]["durationMs"], "null");
    EXPECT_EQ(files["tone.wav"]["recognised"], "true");

    // Without any file it is a usage error, code 2, unlike the 1 for files that cannot be read.
    EXPECT_EQ(Sonomill(dir, "probe").code, 2);
}

} // namespace
