// The command loads TagLib (through its tag module) only for a file that may
// carry tags: a WAV without tag chunks is probed and converted without it,
// while tags in an INFO list or an id3 chunk, before or after the audio, are
// still shown and carried. Without the module a conversion still succeeds,
// with a warning that says why the tags were left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// Whether the dynamic loader's report (LD_DEBUG=files on stderr) shows
// TagLib loaded.
bool LoadedTagLib(const std::string& stderrText) { return LoadedLibraries(stderrText).count("libtag.so.1") > 0; }

const char* const kTrace = "LD_DEBUG=files ";

std::string Le32(uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// A RIFF chunk with its pad byte.
std::string Chunk(const std::string& id, const std::string& body)
{
    return id + Le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// 8-bit mono PCM at 8000 Hz, `frames` of silence: an odd count gives a data
// chunk with a pad byte.
std::string Pcm8Chunks(uint32_t frames)
{
    std::string fmt = std::string("\x01\x00\x01\x00", 4) + Le32(8000) + Le32(8000) + std::string("\x01\x00\x08\x00", 4);
    return Chunk("fmt ", fmt) + Chunk("data", std::string(frames, '\x80'));
}

void WriteRiff(const std::string& path, const std::string& chunks)
{
    WriteFile(path, "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks);
}

// An INFO list with the title.
std::string InfoList(const std::string& title)
{
    return Chunk("LIST", "INFO" + Chunk("INAM", title + '\0'));
}

// An ID3v2.3 tag with the title (TIT2, ISO-8859-1).
std::string Id3Tag(const std::string& title)
{
    std::string frame = "TIT2" + std::string(3, '\0') + static_cast<char>(title.size() + 1) + std::string(2, '\0') +
                        '\0' + title;
    return std::string("ID3\x03\x00\x00", 6) + std::string(3, '\0') + static_cast<char>(frame.size()) + frame;
}

struct WavCase {
    const char* name;
    // Makes `path` from the tagless 16-bit tone.wav in `dir`.
    void (*make)(const TempDir& dir, const std::string& path);
    const char* title; // "" for a file with no tags
};

void Copy(const TempDir& dir, const std::string& path) { std::filesystem::copy_file(dir / "tone.wav", path); }

void Ffmpeg(const TempDir& dir, const std::string& path)
{
    ASSERT_EQ(testing_support::Run("ffmpeg -v error -i " + Quote(dir / "tone.wav") + " -c copy -metadata title='From Ffmpeg' " +
                  Quote(path)),
              0);
}

void Mutagen(const TempDir& dir, const std::string& path)
{
    Copy(dir, path);
    std::string script = "import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2\n"
                         "f = WAVE(sys.argv[1])\nf.add_tags()\nf.tags.add(TIT2(encoding=3, text=['From Mutagen']))\n"
                         "f.save()\n";
    WriteFile(dir / "tag.py", script);
    ASSERT_EQ(testing_support::Run("/usr/bin/python3 " + Quote(dir / "tag.py") + " " + Quote(path)), 0);
}

const WavCase kWavs[] = {
    {"plain", Copy, ""},
    {"sox_8bit_with_fact", [](const TempDir& dir, const std::string& path) {
         ASSERT_EQ(testing_support::Run("sox " + Quote(dir / "tone.wav") + " -b 8 -e unsigned -c 1 -r 8000 " + Quote(path)), 0);
     }, ""},
    // Chunks that hold no tags TagLib reads, after an odd data chunk.
    {"odd_data_then_other_lists", [](const TempDir&, const std::string& path) {
         WriteRiff(path, Pcm8Chunks(8001) + Chunk("LIST", "adtl" + Chunk("labl", std::string(4, '\0') + "cue\0")) +
                             Chunk("cue ", Le32(0)));
     }, ""},
    {"ffmpeg_info_before_data", Ffmpeg, "From Ffmpeg"},
    {"mutagen_id3_after_data", Mutagen, "From Mutagen"},
    {"info_after_odd_data", [](const TempDir&, const std::string& path) {
         WriteRiff(path, Pcm8Chunks(8001) + InfoList("After Data"));
     }, "After Data"},
    {"upper_case_id3_chunk", [](const TempDir&, const std::string& path) {
         WriteRiff(path, Pcm8Chunks(8000) + Chunk("ID3 ", Id3Tag("Upper Case")));
     }, "Upper Case"},
};

TEST(TagLoadingTest, TagLibIsLoadedOnlyForAWavThatMayCarryTags)
{
    if (testing_support::Run("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "mutagen not installed";
    TempDir dir;
    MakeWav(dir / "tone.wav", 44100, 2, 0.5);
    for (const auto& wav : kWavs) {
        SCOPED_TRACE(wav.name);
        std::string source = std::string(wav.name) + ".wav";
        wav.make(dir, dir / source);
        const bool tagged = *wav.title != '\0';
        // ffprobe reads the same tags (or none) from the source.
        EXPECT_EQ(Ffprobe(dir / source, "format_tags=title"), wav.title);

        auto probe = Sonomill(dir, "probe " + source, kTrace);
        ASSERT_EQ(probe.code, 0) << probe.err;
        EXPECT_EQ(LoadedTagLib(probe.err), tagged);
        EXPECT_EQ(probe.out.find("\n  ") != std::string::npos, tagged) << probe.out;
        if (tagged) {
            EXPECT_NE(probe.out.find("\n  title: " + std::string(wav.title) + "\n"), std::string::npos) << probe.out;
        }

        for (const char* to : {"wav", "mp3"}) {
            SCOPED_TRACE(to);
            std::string output = std::string("out-") + wav.name + "." + to;
            auto convert = Sonomill(dir, "convert " + source + " " + output, kTrace);
            ASSERT_EQ(convert.code, 0) << convert.err;
            EXPECT_EQ(convert.err.find("warning"), std::string::npos);
            EXPECT_EQ(LoadedTagLib(convert.err), tagged);
            EXPECT_EQ(Ffprobe(dir / output, "format_tags=title"), wav.title);
        }
    }
}

TEST(TagLoadingTest, WithoutTheTagModuleAConversionSucceedsAndSaysWhyTheTagsWereLeft)
{
    // A copy of the command and its library with the encoder module beside
    // them, which makes lib/sonomill/ its module directory, but no tag module.
    TempDir dir;
    CopyCommand(dir, "copy/");
    std::filesystem::create_directories(dir / "copy/lib/sonomill");
    std::filesystem::copy_file(ModuleDir() + "lame_enc.so", dir / "copy/lib/sonomill/lame_enc.so");
    const std::string copy = "sh -c 'exec ./copy/bin/sonomill \"$@\"' "; // sh drops Sonomill's command path

    MakeWav(dir / "tone.wav", 44100, 2, 0.5);
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) + " && ffmpeg -v error -i tone.wav -metadata title=Tagged tagged.mp3"), 0);

    auto tagged = Sonomill(dir, "convert tagged.mp3 out.wav", copy);
    EXPECT_EQ(tagged.code, 0) << tagged.err;
    EXPECT_NEAR(DurationSeconds(dir / "out.wav"), DurationSeconds(dir / "tagged.mp3"), 0.1);
    EXPECT_EQ(Ffprobe(dir / "out.wav", "format_tags=title"), "");
    auto warning = tagged.err.substr(tagged.err.find("sonomill: "));
    EXPECT_EQ(warning.rfind("sonomill: warning: tagged.mp3: tags not carried: the tag module cannot be loaded: ", 0), 0u)
        << tagged.err;
    EXPECT_NE(warning.find("copy/lib/sonomill/sonomill-tags.so"), std::string::npos) << tagged.err;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << "one warning line: " << tagged.err;

    // Nothing to carry: no module needed, no warning; MP3 output still
    // finds the encoder beside the copy.
    auto bare = Sonomill(dir, "convert tone.wav out.mp3", copy);
    EXPECT_EQ(bare.code, 0) << bare.err;
    EXPECT_EQ(bare.err.find("warning"), std::string::npos) << bare.err;
    EXPECT_EQ(Ffprobe(dir / "out.mp3", "codec_name"), "mp3");

    auto probe = Sonomill(dir, "probe tagged.mp3", copy);
    EXPECT_EQ(probe.code, 0) << probe.err;
    EXPECT_EQ(probe.out.find("\n  "), std::string::npos) << "no tag lines: " << probe.out;
}

} // namespace
