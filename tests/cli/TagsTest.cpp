// The command carries tags and the front cover from every source kind to
// every output kind (the library writes none): read back with ffprobe and
// with TagLib; --no-tags and the library alone write none; probe shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include "CliTestSupport.h"
#include "sonomill.h"

using namespace cli_test;

namespace {

// Runs the command on tagged sources and checks which tags and pictures reach the output. Most
// tests take a source from the fixture, which converts an untagged tone and lets TagSource write
// the fields and a cover into it with TagLib; the command then converts it, and the output is read
// back by two independent readers, FfprobeTags and TagLibRead. Kept and InInfo turn the one table
// of expected values into what a given output kind can hold. The remaining tests cover --no-tags,
// the bare library, probe's output, the choice of cover, unreadable tags, dates and batch.
const char* const kKinds[] = {"wav", "mp3", "wma", "ogg"};

// One row drives both sides of a test: property is written to the source and looked up in TagLib's
// maps, ffprobeKey finds the same tag in ffprobe's output, and inInfo decides which part of a WAV
// gets the value and where it is expected.
struct Expected {
    const char* property; // TagLib's name
    const char* value;
    const char* ffprobeKey;
    bool inInfo; // what RIFF INFO holds (the rest is in the id3 chunk only)
};

// The title has a non-ASCII letter so that a wrong text encoding shows, and track and disc have
// totals because the formats store those differently. The probe test spells out these ten rows and
// their count, so a new row must be added there too.
const Expected kTags[] = {
    {"TITLE", "Über Tag", "title", true},
    {"ARTIST", "The Artist", "artist", true},
    {"ALBUM", "An Album", "album", true},
    {"ALBUMARTIST", "Various", "album_artist", false},
    {"TRACKNUMBER", "3/12", "track", true},
    {"DISCNUMBER", "1/2", "disc", false},
    {"DATE", "2024", "date", true},
    {"GENRE", "Jazz", "genre", true},
    {"COMMENT", "a comment", "comment", true},
    {"COMPOSER", "Somebody Else", "composer", false},
};

// What a kind keeps of a value (WMA's WM/TrackNumber and INFO's IPRT hold a
// number, no total).
std::string Kept(const std::string& kind, const Expected& tag)
{
    // The track "3/12" becomes "3" for wma, while the disc "1/2" is kept whole. A WAV is not cut
    // here, since its id3 chunk has room for the total; InInfo covers the INFO side.
    if (std::string(tag.property) == "TRACKNUMBER" && kind == "wma")
        return "3";
    return tag.value;
}

TagLib::ByteVector Bytes(const std::vector<uint8_t>& bytes)
{
    return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// Without the explicit encoding TagLib would take the bytes as Latin-1 and turn the "Ü" of the
// title into two characters.
TagLib::String U(const char* text) { return TagLib::String(text, TagLib::String::UTF8); }

TagLib::PropertyMap AllTags()
{
    TagLib::PropertyMap map;
    for (const auto& tag : kTags)
        map.replace(tag.property, TagLib::StringList(U(tag.value)));
    return map;
}

// The caller gets a raw pointer and hands it to addFrame, after which the tag owns and deletes the
// frame. Each frame must therefore be added to one tag and not deleted by the test.
TagLib::ID3v2::AttachedPictureFrame* Apic(const std::vector<uint8_t>& png)
{
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/png");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(Bytes(png));
    return frame;
}

// Tags a source the way other programs leave them: MP3 with ID3v2.4, Ogg
// with TRACKTOTAL/DISCTOTAL beside the numbers, WAV with INFO for what it
// holds and the rest in an id3 chunk, WMA with ASF attributes.
void TagSource(const std::string& path, const std::string& kind, const std::vector<uint8_t>& png)
{
    if (kind == "mp3") {
        TagLib::MPEG::File file(path.c_str());
        // The argument true creates the ID3v2 tag, which a source made with --no-tags does not
        // have; the next call can then use it without a null check.
        file.ID3v2Tag(true)->setProperties(AllTags());
        file.ID3v2Tag()->addFrame(Apic(png));
        // The source is saved as version 2.4 while outputs are expected to be 2.3, so a tag block
        // copied over unchanged would fail the version check.
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    } else if (kind == "ogg") {
        TagLib::Ogg::Vorbis::File file(path.c_str());
        TagLib::PropertyMap map = AllTags();
        // These replace the combined "3/12" and "1/2" that AllTags put in, so the command has to
        // join number and total itself for the formats that keep them in one field.
        map.replace("TRACKNUMBER", TagLib::StringList("3"));
        map.replace("TRACKTOTAL", TagLib::StringList("12"));
        map.replace("DISCNUMBER", TagLib::StringList("1"));
        map.replace("DISCTOTAL", TagLib::StringList("2"));
        file.tag()->setProperties(map);
        auto* picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/png");
        picture->setData(Bytes(png));
        // The tag takes ownership of the picture, as with the ID3v2 frame.
        file.tag()->addPicture(picture);
        ASSERT_TRUE(file.save());
    } else if (kind == "wma") {
        TagLib::ASF::File file(path.c_str());
        file.tag()->setProperties(AllTags());
        TagLib::ASF::Picture picture;
        picture.setType(TagLib::ASF::Picture::FrontCover);
        picture.setMimeType("image/png");
        picture.setPicture(Bytes(png));
        file.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
        ASSERT_TRUE(file.save());
    } else {
        TagLib::RIFF::WAV::File file(path.c_str());
        TagLib::PropertyMap info, id3;
        // Album artist, disc and composer go to id3 and the others to info, so a reader that looks
        // at just one of the two places loses tags.
        for (const auto& tag : kTags)
            (tag.inInfo ? info : id3).replace(tag.property, TagLib::StringList(U(tag.value)));
        // INFO's track is a number; the id3 chunk has the total too.
        info.replace("TRACKNUMBER", TagLib::StringList("3"));
        // The track is in both places with different values, and the fuller one from the id3 chunk
        // must win: "3/12" is expected in outputs that can hold a total.
        id3.replace("TRACKNUMBER", TagLib::StringList("3/12"));
        file.InfoTag()->setProperties(info);
        file.ID3v2Tag()->setProperties(id3);
        file.ID3v2Tag()->addFrame(Apic(png));
        // AllTags writes the INFO list and the id3 chunk together.
        ASSERT_TRUE(file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
}

// The file's tags as ffprobe reads them, by lower-case key: the format's,
// and the audio stream's (where it keeps Vorbis comments).
std::map<std::string, std::string> FfprobeTags(const std::string& path)
{
    std::string out, audio;
    // The exit status is not looked at: if ffprobe prints no tags, the map is simply empty and the
    // callers' comparisons decide.
    testing_support::Run("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quote(path), &out);
    testing_support::Run("ffprobe -v error -select_streams a:0 -show_entries stream_tags -of default=nw=1 " + Quote(path),
                         &audio);
    // The format's tags come first, and emplace below keeps the first value of a key, so a format
    // tag wins over a stream tag of the same name.
    out += audio;
    std::map<std::string, std::string> tags;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A last line without a newline ends the loop by moving to the end of the text.
        at = end == std::string::npos ? out.size() : end + 1;
        // Takes lines such as "TAG:title=Jazz" and passes over the rest, including the further
        // lines of a value that has line breaks.
        if (line.rfind("TAG:", 0) != 0 || line.find('=') == std::string::npos)
            continue;
        // In "TAG:title=Jazz" the equals sign is at 9, so five characters from position 4 give
        // "title". Only the first equals sign splits, so a value may contain more of them.
        std::string key = line.substr(4, line.find('=') - 4);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        tags.emplace(key, line.substr(line.find('=') + 1));
    }
    return tags;
}

// One tag as ffprobe shows it: a Vorbis comment's total is a tag of its own,
// and WM/Year keeps its name.
std::string FfprobeValue(std::map<std::string, std::string>& tags, const std::string& kind, const Expected& tag)
{
    std::string key = kind == "wma" && std::string(tag.ffprobeKey) == "date" ? "wm/year" : tag.ffprobeKey;
    // The lookup inserts an empty value for a missing key, which is why the map is passed as
    // non-const. A missing tag thus compares as "".
    std::string value = tags[key];
    // For ogg, "track" with "3" and "tracktotal" with "12" give "3/12", the form the table uses.
    if (kind == "ogg" && (key == "track" || key == "disc") && tags.count(key + "total"))
        value += "/" + tags[key + "total"];
    return value;
}

// What RIFF INFO holds of a tag; FFmpeg reads the id3 chunk of a WAV only
// when it has no INFO.
std::string InInfo(const Expected& tag)
{
    // An empty string stands for a tag that INFO lacks, matching what FfprobeValue and First
    // return for a missing one.
    if (!tag.inInfo)
        return "";
    return std::string(tag.property) == "TRACKNUMBER" ? "3" : tag.value;
}

// Whether ffprobe finds the front cover: an attached picture stream.
bool FfprobeHasPicture(const std::string& path)
{
    std::string out;
    testing_support::Run("ffprobe -v error -show_entries stream=codec_name:stream_disposition=attached_pic -of default=nw=1 " +
            Quote(path),
        &out);
    // The codec name shows that the PNG was not re-encoded as another format, and the disposition
    // tells a cover from an ordinary video stream.
    return out.find("codec_name=png") != std::string::npos && out.find("attached_pic=1") != std::string::npos;
}

// The fields and the picture as TagLib reads them back from an output.
struct ReadBack {
    TagLib::PropertyMap fields;
    TagLib::PropertyMap info; // WAV only
    // The raw image bytes: empty when the file has no picture, and those of the last one when it
    // has several.
    std::string picture;
    std::string id3Version; // MP3 and WAV
};

ReadBack TagLibRead(const std::string& path, const std::string& kind)
{
    ReadBack back;
    // Shared by the two kinds that store ID3v2. A null tag leaves the version and the picture
    // empty, so a file without a tag reads back as having neither.
    auto apic = [&](TagLib::ID3v2::Tag* tag) {
        if (!tag)
            return;
        // The header gives the version found in the file: major version 3 becomes "2.3".
        back.id3Version = "2." + std::to_string(tag->header()->majorVersion());
        for (auto* frame : tag->frameList("APIC"))
            if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                back.picture.assign(picture->picture().data(), picture->picture().size());
    };
    if (kind == "mp3") {
        TagLib::MPEG::File file(path.c_str());
        back.fields = file.properties();
        apic(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr);
    } else if (kind == "ogg") {
        TagLib::Ogg::Vorbis::File file(path.c_str());
        back.fields = file.tag()->properties();
        for (auto* picture : file.tag()->pictureList())
            back.picture.assign(picture->data().data(), picture->data().size());
    } else if (kind == "wma") {
        TagLib::ASF::File file(path.c_str());
        back.fields = file.tag()->properties();
        for (const auto& attribute : file.tag()->attribute("WM/Picture"))
            back.picture.assign(attribute.toPicture().picture().data(), attribute.toPicture().picture().size());
    } else {
        TagLib::RIFF::WAV::File file(path.c_str());
        back.fields = file.properties(); // the id3 chunk
        back.info = file.InfoTag()->properties();
        // For a WAV, ID3v2Tag() gives a tag object even when the file has no id3 chunk, so
        // hasID3v2Tag() is what tells whether one was really there.
        apic(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr);
    }
    return back;
}

std::string First(const TagLib::PropertyMap& map, const char* key)
{
    // A missing property and an empty list both give "", so tests can compare with "" for absence.
    // The argument true asks for UTF-8, the encoding of the expected values.
    return map.contains(key) && !map[key].isEmpty() ? map[key].front().to8Bit(true) : "";
}

// Gives each test its own temporary directory with a half-second stereo tone and a small cover
// image. The bytes in png serve twice: they are embedded in the sources and are the value expected
// back from the outputs, which works because the command must carry the picture byte for byte.
class TagsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeWav(dir / "tone.wav", 44100, 2, 0.5);
        ASSERT_EQ(testing_support::Run("ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 " + Quote(dir / "cover.png")), 0);
        png = ReadFile(dir / "cover.png");
        // An empty cover would equal the empty string that stands for no picture, and the picture
        // checks would then prove nothing. A fatal failure here keeps the test body from running.
        ASSERT_FALSE(png.empty());
    }

    // An untagged source of `kind` made by the command, then tagged.
    std::string Source(const std::string& kind)
    {
        // The returned name is relative to the directory, fit for the command's arguments; tests
        // put dir / before it when they open the file themselves.
        std::string path = "src." + kind;
        // With --no-tags the tags in the source are those TagSource writes next, not ones left by
        // the command.
        auto made = Sonomill(dir, "convert -q --no-tags tone.wav " + path);
        EXPECT_EQ(made.code, 0) << made.err;
        // A failed assertion inside TagSource leaves just that function; the failure is recorded,
        // but the calling test goes on.
        TagSource(dir / path, kind, png);
        return path;
    }

    TempDir dir;
    std::vector<uint8_t> png;
};

// Covers the sixteen pairs of four source and four output kinds. Each source is made once and
// converted four times, so a conversion that changed its source would upset the later ones.
TEST_F(TagsTest, EveryKindToEveryKindWithThePicture)
{
    for (const char* from : kKinds) {
        std::string source = Source(from);
        for (const char* to : kKinds) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            std::string output = std::string("out-") + from + "." + to;
            auto run = Sonomill(dir, "convert -q " + source + " " + output);
            ASSERT_EQ(run.code, 0) << run.err;
            // There is nothing to warn about in any pair, not even where a format cannot hold a
            // track total.
            EXPECT_EQ(run.err, "");

            auto ffprobe = FfprobeTags(dir / output);
            ReadBack back = TagLibRead(dir / output, to);
            for (const auto& tag : kTags) {
                SCOPED_TRACE(tag.property);
                std::string kept = Kept(to, tag);
                // For a WAV, ffprobe shows the INFO list alone, so the album artist is expected as
                // "" and the track as "3". The id3 chunk is checked through TagLib below.
                EXPECT_EQ(FfprobeValue(ffprobe, to, tag), std::string(to) == "wav" ? InInfo(tag) : kept);
                std::string read = First(back.fields, tag.property);
                // An Ogg output may hold the total in the number itself or in a field of its own,
                // and both are accepted. A track "3" is joined with TRACKTOTAL "12" to "3/12"; a
                // missing total would give "3/" and fail.
                if (std::string(to) == "ogg" && read.find('/') == std::string::npos &&
                    (std::string(tag.property) == "TRACKNUMBER" || std::string(tag.property) == "DISCNUMBER"))
                    read += "/" + First(back.fields, tag.property[0] == 'T' ? "TRACKTOTAL" : "DISCTOTAL");
                EXPECT_EQ(read, kept);
                if (std::string(to) == "wav") {
                    // INFO is compared by itself, since back.fields holds what the id3 chunk says
                    // for a WAV.
                    EXPECT_EQ(First(back.info, tag.property), InInfo(tag));
                }
            }
            // Compares every byte, so a cover that was decoded and encoded again fails even if it
            // looks the same.
            EXPECT_EQ(back.picture, std::string(png.begin(), png.end()));
            EXPECT_TRUE(FfprobeHasPicture(dir / output));
            if (std::string(to) == "mp3" || std::string(to) == "wav") {
                EXPECT_EQ(back.id3Version, "2.3");
            }
            if (std::string(to) == "mp3") {
                // The tag must stand at the very start of the MP3, with 3 as its version byte. The
                // explicit length 4 states how many bytes are compared.
                EXPECT_EQ(Text(dir / output).substr(0, 4), std::string("ID3\x03", 4));
            }
            // The audio is still whole (give or take the encoders' own padding).
            EXPECT_NEAR(DurationSeconds(dir / output), DurationSeconds(dir / source), 0.1);
        }
    }
}

// Each tagged source goes two ways, through the command with --no-tags and straight through
// ConvertFile, and both outputs must be bare. The second way shows that carrying tags is the
// command's work, not the library's.
TEST_F(TagsTest, NoTagsAndTheLibraryAloneWriteNone)
{
    for (const char* from : kKinds) {
        std::string source = Source(from);
        for (const char* to : kKinds) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            std::string byCommand = std::string("none-") + from + "." + to;
            auto run = Sonomill(dir, "convert -q --no-tags " + source + " " + byCommand);
            ASSERT_EQ(run.code, 0) << run.err;

            std::string byLibrary = dir / (std::string("lib-") + from + "." + to);
            // The job holds bare pointers into these strings, so they must live until ConvertFile
            // has returned.
            std::u16string wideSource = Utf16(dir / source), wideDestination = Utf16(byLibrary);
            std::u16string modules = Utf16(ModuleDir());
            // Zeroes every field, so those not set below have a defined value.
            ConvertJob job{};
            job.sourcePath = wideSource.c_str();
            job.destinationPath = wideDestination.c_str();
            const std::map<std::string, uint16_t> tags = {
                {"wav", SONOMILL_OUTPUT_WAV}, {"mp3", SONOMILL_OUTPUT_MP3}, {"wma", SONOMILL_OUTPUT_WMA}, {"ogg", SONOMILL_OUTPUT_OGG}};
            job.outputFormat.wFormatTag = tags.at(to);
            job.outputFormat.nSamplesPerSec = 44100;
            // For MP3 this field takes the joint stereo constant instead of a channel count, and
            // mp3Mode is set to the same constant.
            job.outputFormat.nChannels = std::string(to) == "mp3" ? SONOMILL_MP3_JOINT_STEREO : 2;
            job.outputFormat.wBitsPerSample = 16;
            job.mp3Mode = SONOMILL_MP3_JOINT_STEREO;
            job.bitrate = std::string(to) == "mp3" ? 128 : 0;
            // What goes in here depends on the kind: 128 for wma, 5 for ogg and 0 for the other
            // two, while the MP3 rate goes into job.bitrate above.
            job.outputFormat.nAvgBytesPerSec = std::string(to) == "wma" ? 128 : std::string(to) == "ogg" ? 5 : 0;
            ASSERT_EQ(ConvertFile(&job, modules.c_str()), 0) << GetLastErrorText();

            for (const std::string& output : {dir / byCommand, byLibrary}) {
                SCOPED_TRACE(output);
                auto ffprobe = FfprobeTags(output);
                for (const auto& tag : kTags)
                    EXPECT_EQ(ffprobe.count(tag.ffprobeKey), 0u) << tag.ffprobeKey;
                // TagLib looks a second time, because for a WAV its fields come from the id3
                // chunk, which ffprobe passes over when there is an INFO list.
                ReadBack back = TagLibRead(output, to);
                for (const auto& tag : kTags)
                    EXPECT_EQ(First(back.fields, tag.property), "") << tag.property;
                EXPECT_EQ(back.picture, "");
                EXPECT_FALSE(FfprobeHasPicture(output));
            }
        }
    }
}

TEST_F(TagsTest, ProbeShowsTheTagsAsTextAndJson)
{
    Source("mp3");
    MakeWav(dir / "bare.wav", 22050, 1, 0.2);
    auto text = Sonomill(dir, "probe src.mp3 bare.wav");
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("src.mp3: MP3, "), std::string::npos) << text.out;
    // Drops the first line, the one with the MP3's format, so that the tag lines can be compared
    // on their own.
    auto lines = text.out.substr(text.out.find('\n') + 1);
    // Takes everything up to the second file's line and compares it whole, so the order, the
    // labels and the indent of the tag lines are fixed here, and an extra line fails too.
    EXPECT_EQ(lines.substr(0, lines.find("bare.wav:")),
              "  title: Über Tag\n  artist: The Artist\n  album: An Album\n  albumArtist: Various\n  track: 3/12\n"
              "  disc: 1/2\n  date: 2024\n  genre: Jazz\n  comment: a comment\n  composer: Somebody Else\n"
              "  picture: yes\n");
    EXPECT_EQ(lines.substr(lines.find("bare.wav:")).find("\n  "), std::string::npos) << "an untagged file has no tag lines";

    auto json = Sonomill(dir, "probe --json src.mp3 bare.wav");
    ASSERT_EQ(json.code, 0) << json.err;
    // The JSON goes through a file so that its quotes need no escaping in the shell command below.
    WriteFile(dir / "probe.json", json.out);
    std::string checked;
    // Parsing with Python proves that the output is valid JSON, not just text with the right
    // words. The printed length is the number of tags, and the untagged file must still have an
    // empty tags object and a false picture.
    EXPECT_EQ(testing_support::Run("python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); "
                  "print(a[0][\"tags\"][\"title\"], a[0][\"tags\"][\"track\"], a[0][\"tags\"][\"albumArtist\"], "
                  "len(a[0][\"tags\"]), a[0][\"picture\"], a[1][\"tags\"], a[1][\"picture\"])' " +
                      Quote(dir / "probe.json"),
                  &checked),
              0)
        << json.out;
    EXPECT_EQ(checked, "Über Tag 3/12 Various 10 True {} False\n") << json.out;
}

TEST_F(TagsTest, WhatWavInfoCannotHoldGoesToTheId3ChunkQuietly)
{
    // A source with only what INFO lacks: composer, album artist, disc.
    Sonomill(dir, "convert -q --no-tags tone.wav src.mp3");
    {
        // The enclosing block destroys the file object before the command opens the same path.
        TagLib::MPEG::File file((dir / "src.mp3").c_str());
        TagLib::PropertyMap map;
        map.replace("COMPOSER", TagLib::StringList("Somebody Else"));
        map.replace("ALBUMARTIST", TagLib::StringList("Various"));
        map.replace("DISCNUMBER", TagLib::StringList("1/2"));
        file.ID3v2Tag(true)->setProperties(map);
        ASSERT_TRUE(file.save());
    }
    auto run = Sonomill(dir, "convert src.mp3 out.wav");
    ASSERT_EQ(run.code, 0) << run.err;
    // The command runs without -q here, so a warning would be visible if it gave one.
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    ReadBack back = TagLibRead(dir / "out.wav", "wav");
    // None of the three fields fits INFO, so nothing may be written there, not even an empty
    // value.
    EXPECT_TRUE(back.info.isEmpty()) << back.info.toString().to8Bit(true);
    EXPECT_EQ(First(back.fields, "COMPOSER"), "Somebody Else");
    EXPECT_EQ(First(back.fields, "ALBUMARTIST"), "Various");
    auto ffprobe = FfprobeTags(dir / "out.wav");
    // With no INFO in the file FFmpeg falls back to the id3 chunk, so ffprobe shows the composer
    // here, although the pair test expects "" for it in a WAV.
    EXPECT_EQ(ffprobe["composer"], "Somebody Else");
}

TEST_F(TagsTest, TheFrontCoverIsChosenAmongSeveralPictures)
{
    Sonomill(dir, "convert -q --no-tags tone.wav src.mp3");
    std::vector<uint8_t> back = png;
    // One byte more makes the two pictures differ, so the comparison at the end can tell which one
    // was carried.
    back.push_back(0); // other bytes
    {
        TagLib::MPEG::File file((dir / "src.mp3").c_str());
        // The back cover is added before the front cover, so simply taking the first picture would
        // fail.
        auto* first = Apic(back);
        first->setType(TagLib::ID3v2::AttachedPictureFrame::BackCover);
        file.ID3v2Tag(true)->addFrame(first);
        file.ID3v2Tag()->addFrame(Apic(png));
        ASSERT_TRUE(file.save());
    }
    auto run = Sonomill(dir, "convert -q src.mp3 out.ogg");
    ASSERT_EQ(run.code, 0) << run.err;
    TagLib::Ogg::Vorbis::File file((dir / "out.ogg").c_str());
    // Exactly one picture may arrive: the back cover is dropped, not carried along.
    ASSERT_EQ(file.tag()->pictureList().size(), 1u);
    EXPECT_EQ(file.tag()->pictureList().front()->type(), TagLib::FLAC::Picture::FrontCover);
    EXPECT_EQ(file.tag()->pictureList().front()->data(), Bytes(png));
}

TEST_F(TagsTest, TagsThatCannotBeReadLeaveTheAudioAndOneWarning)
{
    // A WMA whose header extension claims more data than it holds: FFmpeg
    // skips that field and decodes the file; TagLib gives up on it.
    Sonomill(dir, "convert -q tone.wav src.wma");
    auto bytes = ReadFile(dir / "src.wma");
    const uint8_t headerExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // Finds the object by its 16 identifying bytes, since its position depends on what the writer
    // put before it.
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(headerExtension), std::end(headerExtension));
    ASSERT_NE(at, bytes.end()) << "the WMA writer writes a header extension";
    // Steps over 16 + 8 + 16 + 2 = 42 bytes from the start of the object to its data size field;
    // an object found at 100 has that field at 142.
    size_t dataSize = static_cast<size_t>(at - bytes.begin()) + 16 + 8 + 16 + 2; // GUID, size, reserved
    ASSERT_LT(dataSize + 4, bytes.size());
    // The field is a 32-bit little-endian number, so its fourth byte is the highest. Setting it to
    // 0x7F claims more than two billion bytes, far beyond the end of the file.
    bytes[dataSize + 3] = 0x7F;
    WriteFile(dir / "damaged.wma", bytes);
    // Confirms that the damage really defeats TagLib; otherwise the warning expected below would
    // have no cause.
    ASSERT_FALSE(TagLib::ASF::File((dir / "damaged.wma").c_str()).isValid());

    auto run = Sonomill(dir, "convert damaged.wma out.mp3");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NEAR(DurationSeconds(dir / "out.mp3"), DurationSeconds(dir / "damaged.wma"), 0.1);
    // Cuts off whatever stands before the command's first message. The rest must equal one warning
    // line exactly, so a second message fails as well.
    auto warning = run.err.substr(run.err.find("sonomill: "));
    EXPECT_EQ(warning, "sonomill: warning: damaged.wma: tags not carried: TagLib cannot read them\n") << run.err;

    auto quiet = Sonomill(dir, "convert -q damaged.wma quiet.mp3");
    EXPECT_EQ(quiet.code, 0);
    // With -q the warning is gone too, and the exit code stays 0 because the audio was converted.
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(Sonomill(dir, "probe damaged.wma").out.find("\n  "), std::string::npos) << "no tag lines";
}

TEST_F(TagsTest, FfmpegsTagsAndAFullDateThroughId3v23)
{
    // ID3v2.3 has no TDRC: the date goes into TYER and TDAT.
    Sonomill(dir, "convert -q --no-tags tone.wav plain.mp3");
    // The audio is copied, and the source gets a version 2.4 tag whose date has month and day, not
    // just the year that the table uses.
    ASSERT_EQ(testing_support::Run("cd " + Quote(dir.path()) +
                                   " && ffmpeg -v error -i plain.mp3 -c copy -id3v2_version 4 -metadata date=2024-05-01 "
                                   "-metadata title=Dated -metadata album_artist=Various src.mp3"),
              0);
    for (const char* to : {"mp3", "wma", "ogg"}) {
        SCOPED_TRACE(to);
        std::string output = std::string("out.") + to;
        auto run = Sonomill(dir, "convert -q src.mp3 " + output);
        ASSERT_EQ(run.code, 0) << run.err;
        auto ffprobe = FfprobeTags(dir / output);
        // The full date must survive in each kind; for wma ffprobe shows it under the name of the
        // year attribute.
        EXPECT_EQ(ffprobe[std::string(to) == "wma" ? "wm/year" : "date"], "2024-05-01");
        EXPECT_EQ(ffprobe["title"], "Dated");
        EXPECT_EQ(ffprobe["album_artist"], "Various");
        // In the MP3 the date is split into TYER "2024" and TDAT "0105", day before month, and
        // TagLib puts the parts together again on reading. Swapped parts would show here as
        // January.
        EXPECT_EQ(First(TagLibRead(dir / output, to).fields, "DATE"), "2024-05-01");
    }
}

TEST_F(TagsTest, BatchWorkersCarryThemAndPassOnNoTags)
{
    Source("ogg");
    // Batch names the output after the source's stem, so src.ogg becomes tagged/src.mp3.
    auto run = Sonomill(dir, "batch -q -j 2 -o tagged --to mp3 src.ogg");
    ASSERT_EQ(run.code, 0) << run.err;
    ReadBack back = TagLibRead(dir / "tagged/src.mp3", "mp3");
    // The Ogg source holds "3" and "12" in separate fields, so this also shows that a batch run
    // joins them for ID3v2.
    EXPECT_EQ(First(back.fields, "TRACKNUMBER"), "3/12");
    EXPECT_EQ(First(back.fields, "COMPOSER"), "Somebody Else");
    EXPECT_EQ(back.picture, std::string(png.begin(), png.end()));
    EXPECT_EQ(FfprobeTags(dir / "tagged/src.mp3")["title"], "Über Tag");

    run = Sonomill(dir, "batch -q -o bare --to mp3 --no-tags src.ogg");
    ASSERT_EQ(run.code, 0) << run.err;
    back = TagLibRead(dir / "bare/src.mp3", "mp3");
    // The whole field map must be empty, which also catches a tag that is not in the table.
    EXPECT_TRUE(back.fields.isEmpty()) << back.fields.toString().to8Bit(true);
    EXPECT_EQ(back.picture, "");
}

} // namespace
