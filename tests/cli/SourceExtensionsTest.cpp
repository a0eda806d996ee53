// The command's list of source extensions against the library's table of
// source kinds, and every extension taken by batch, probe and convert.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "CliTestSupport.h"
#include "SourceExtensions.h"
#include "api/SourceKinds.h"
#include "sonomill.h"

using namespace cli_test;

namespace {

using Row = std::pair<std::string, int>;

// Holds the command's extension list and the library's own table to each other, then to what the
// programs do. The first test compares the two tables as sets of extension and kind, the second
// asks the exported GetSourceInfo for the kind of a file by its name, and the third sends real
// files through batch, probe and convert. An extension added on one side alone fails the first
// test.
TEST(SourceExtensions, TheCommandsListIsTheLibrarysTable)
{
    std::set<Row> command, library;
    for (const auto& row : cli::SourceExtensions())
        command.insert({row.extension, row.sourceType});
    // The slots of a kind's extension array may be null and are skipped. The char16_t units are
    // narrowed one by one, which keeps ASCII extensions intact.
    for (const auto& kind : sonomill::SourceKinds())
        for (const char16_t* extension : kind.extensions)
            if (extension)
                library.insert({std::string(extension, extension + std::char_traits<char16_t>::length(extension)),
                                kind.type});
    // Equality works both ways: an extension missing on either side, or listed with another kind,
    // fails.
    EXPECT_EQ(command, library);
    // The match ignores case and needs the dot: "SONG.Mp2" is taken, while a file called just
    // "mp3" is not.
    EXPECT_TRUE(cli::SourceExtensions::Names("dir/SONG.Mp2"));
    EXPECT_FALSE(cli::SourceExtensions::Names("dir/song.flac"));
    EXPECT_FALSE(cli::SourceExtensions::Names("dir/mp3"));
}

// A FIFO is never read, so the kind GetSourceInfo names for it comes from
// the name alone: the exported library knows each extension of the list.
TEST(SourceExtensions, TheLibraryNamesTheKindOfEachExtension)
{
    TempDir dir;
    auto kindOf = [&](const std::string& name) {
        std::string path = dir / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        SonomillSourceInfo info{};
        std::u16string wide = Utf16(path);
        // The call fails on a FIFO but still fills in sourceType, which is what the lambda
        // returns.
        EXPECT_EQ(GetSourceInfo(wide.c_str(), &info), -1);
        return info.sourceType;
    };
    for (const auto& row : cli::SourceExtensions()) {
        SCOPED_TRACE(row.extension);
        EXPECT_EQ(kindOf(std::string("a") + row.extension), row.sourceType);
        std::string upper = row.extension;
        // The cast to unsigned char matters because toupper is undefined for negative char values.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(kindOf("B" + upper), row.sourceType);
    }
    EXPECT_EQ(kindOf("c.flac"), SONOMILL_SOURCE_UNKNOWN);
    // The name ends in the letters of a known extension but has no dot, so it must stay unknown.
    EXPECT_EQ(kindOf("cwav"), SONOMILL_SOURCE_UNKNOWN);
}

TEST(SourceExtensions, BatchProbeAndConvertTakeEachExtension)
{
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    MakeWav(dir / "tone.wav", 44100, 2, 0.5);
    // The stems a to f all differ, because batch names each output after its source's stem and two
    // equal stems would meet in one file.
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) +
                  " && cp tone.wav src/a.wave && cp tone.wav src/B.WAV"
                  " && ffmpeg -v error -y -i tone.wav -c:a mp2 -f mp2 src/c.mp2"
                  " && lame --quiet -b 128 tone.wav src/d.mpga"
                  " && ffmpeg -v error -y -i tone.wav -c:a wmav2 -b:a 64k -f asf src/e.asf"
                  " && oggenc -Q -q 3 -o src/f.oga tone.wav"),
              0);
    const struct {
        const char* name;
        const char* type;
    } files[] = {{"a.wave", "WAV"}, {"B.WAV", "WAV"},  {"c.mp2", "MP3"},
                 {"d.mpga", "MP3"}, {"e.asf", "WMA"}, {"f.oga", "Ogg Vorbis"}};

    auto batch = Sonomill(dir, "batch -o out --to wav -j 2 src");
    EXPECT_EQ(batch.code, 0) << batch.err;
    // Six sources go in, so a skipped or refused extension shows up in this count.
    EXPECT_NE(batch.err.find("6 done, 0 skipped, 0 failed\n"), std::string::npos) << batch.err;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // Cuts at the first dot: "c.mp2" gives "c", and the batch output is then out/c.wav.
        std::string stem = std::string(file.name).substr(0, std::string(file.name).find('.'));
        EXPECT_EQ(Ffprobe(dir / ("out/" + stem + ".wav"), "codec_name"), "pcm_s16le");
        EXPECT_NEAR(DurationSeconds(dir / ("out/" + stem + ".wav")), 0.5, 0.1);

        auto probe = Sonomill(dir, std::string("probe src/") + file.name);
        EXPECT_EQ(probe.code, 0) << probe.out;
        EXPECT_NE(probe.out.find(std::string("src/") + file.name + ": " + file.type + ", "), std::string::npos)
            << probe.out;

        // These outputs go beside tone.wav, not into out/, so they do not touch the batch results.
        auto convert = Sonomill(dir, std::string("convert src/") + file.name + " " + stem + ".mp3");
        EXPECT_EQ(convert.code, 0) << convert.err;
        EXPECT_EQ(Ffprobe(dir / (stem + ".mp3"), "codec_name"), "mp3");
    }
}

} // namespace
