#include "TagCopier.h"

#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include "sonomill.h"

namespace cli {

namespace {

using TagLib::ByteVector;
using TagLib::PropertyMap;
using TagLib::String;
using TagLib::StringList;

struct Field {
    const char* name;      // ours, as probe shows it
    const char* property;  // TagLib's common name, mapped by TagLib to each format's own
    const char* xiphTotal; // the Vorbis comment that holds the field's total, if it has one
};

const Field kFields[] = {
    {"title", "TITLE", nullptr},
    {"artist", "ARTIST", nullptr},
    {"album", "ALBUM", nullptr},
    {"albumArtist", "ALBUMARTIST", nullptr},
    {"track", "TRACKNUMBER", "TRACKTOTAL"},
    {"disc", "DISCNUMBER", "DISCTOTAL"},
    {"date", "DATE", nullptr},
    {"genre", "GENRE", nullptr},
    {"comment", "COMMENT", nullptr},
    {"composer", "COMPOSER", nullptr},
};

// How a kind holds "n/total".
enum class Totals {
    Slash,    // as it is (ID3v2 TRCK/TPOS, ASF WM/PartOfSet)
    Separate, // the number, and the total in its own field (Vorbis comments)
    Dropped,  // the number only (RIFF INFO and ASF WM/TrackNumber take a number)
};

std::string Utf8(const StringList& values) { return values.toString("; ").to8Bit(true); }

// Our fields from a PropertyMap; values already present are kept.
void TakeFields(const PropertyMap& map, TagCopier::Tags& tags)
{
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& field : kFields) {
        std::string value;
        for (const auto& [name, known] : tags.fields)
            if (name == field.name)
                value = known;
        if (value.empty() && map.contains(field.property) && !map[field.property].isEmpty())
            value = Utf8(map[field.property]);
        if (!value.empty() && field.xiphTotal && value.find('/') == std::string::npos && map.contains(field.xiphTotal) &&
            !map[field.xiphTotal].isEmpty())
            value += "/" + Utf8(map[field.xiphTotal]);
        if (!value.empty())
            merged.emplace_back(field.name, value);
    }
    tags.fields = merged;
}

void Put(const Field& field, const std::string& value, Totals totals, PropertyMap& map)
{
    auto slash = value.find('/');
    if (slash == std::string::npos || totals == Totals::Slash) {
        map.replace(field.property, StringList(String(value, String::UTF8)));
    } else {
        map.replace(field.property, StringList(String(value.substr(0, slash), String::UTF8)));
        if (totals == Totals::Separate && field.xiphTotal && slash + 1 < value.size())
            map.replace(field.xiphTotal, StringList(String(value.substr(slash + 1), String::UTF8)));
    }
}

// Our fields as TagLib's common names, the totals held as the kind holds them.
PropertyMap PropertiesOf(const TagCopier::Tags& tags, Totals totals, Totals trackTotals)
{
    PropertyMap map;
    for (const auto& [name, value] : tags.fields)
        for (const auto& field : kFields)
            if (name == field.name)
                Put(field, value, std::string(field.name) == "track" ? trackTotals : totals, map);
    return map;
}

ByteVector Bytes(const std::string& bytes) { return ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())); }
std::string Bytes(const ByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }

// Offered each picture in turn, keeps the first front cover, else the first
// picture.
class PictureChoice {
public:
    explicit PictureChoice(TagCopier::Tags& tags) : tags(tags) {}
    void Offer(bool isFront, const ByteVector& data, const String& mime, const String& description)
    {
        if (data.isEmpty() || front || (!isFront && !tags.picture.empty()))
            return;
        front = isFront;
        tags.picture = Bytes(data);
        tags.pictureMime = mime.to8Bit(true);
        tags.pictureDescription = description.to8Bit(true);
    }

private:
    TagCopier::Tags& tags;
    bool front = false;
};

void TakePicture(const TagLib::ID3v2::Tag* tag, TagCopier::Tags& tags)
{
    if (!tag)
        return;
    PictureChoice choice(tags);
    for (auto* frame : tag->frameList("APIC"))
        if (auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
            choice.Offer(picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover, picture->picture(),
                         picture->mimeType(), picture->description());
}

void PutPicture(TagLib::ID3v2::Tag* tag, const TagCopier::Tags& tags)
{
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType(String(tags.pictureMime, String::UTF8));
    frame->setDescription(String(tags.pictureDescription, String::UTF8));
    frame->setPicture(Bytes(tags.picture));
    tag->addFrame(frame); // the tag owns it
}

bool ReadMp3(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::MPEG::File file(path.c_str());
    if (!file.isValid())
        return false;
    TakeFields(file.properties(), tags); // ID3v2, else APE, else ID3v1
    TakePicture(file.ID3v2Tag(), tags);
    return true;
}

bool ReadWav(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::RIFF::WAV::File file(path.c_str());
    if (!file.isValid())
        return false;
    // The id3 chunk holds more than INFO can; INFO fills in what it lacks.
    if (file.hasID3v2Tag())
        TakeFields(file.ID3v2Tag()->properties(), tags);
    if (file.hasInfoTag())
        TakeFields(file.InfoTag()->properties(), tags);
    TakePicture(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, tags);
    return true;
}

bool ReadOgg(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::Ogg::Vorbis::File file(path.c_str());
    if (!file.isValid())
        return false;
    TakeFields(file.tag()->properties(), tags);
    PictureChoice choice(tags);
    for (auto* picture : file.tag()->pictureList())
        choice.Offer(picture->type() == TagLib::FLAC::Picture::FrontCover, picture->data(), picture->mimeType(),
                     picture->description());
    return true;
}

bool ReadWma(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::ASF::File file(path.c_str());
    if (!file.isValid())
        return false;
    TakeFields(file.tag()->properties(), tags);
    PictureChoice choice(tags);
    for (const auto& attribute : file.tag()->attribute("WM/Picture")) {
        TagLib::ASF::Picture picture = attribute.toPicture();
        if (picture.isValid())
            choice.Offer(picture.type() == TagLib::ASF::Picture::FrontCover, picture.picture(), picture.mimeType(),
                         picture.description());
    }
    return true;
}

// ID3v2.3, not TagLib's default 2.4: Windows Explorer and Media Player and
// many car and phone players read no 2.4 tag, and every reader of 2.4 reads
// 2.3. TagLib turns what 2.3 lacks (TDRC, UTF-8) into its 2.3 forms.
constexpr TagLib::ID3v2::Version kId3Version = TagLib::ID3v2::v3;

bool WriteMp3(const std::string& path, const TagCopier::Tags& tags)
{
    TagLib::MPEG::File file(path.c_str());
    if (!file.isValid())
        return false;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setProperties(PropertiesOf(tags, Totals::Slash, Totals::Slash));
    if (!tags.picture.empty())
        PutPicture(tag, tags);
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, kId3Version, TagLib::File::DoNotDuplicate);
}

bool WriteWav(const std::string& path, const TagCopier::Tags& tags)
{
    TagLib::RIFF::WAV::File file(path.c_str());
    if (!file.isValid())
        return false;
    // INFO for the readers that know only it (Explorer); it takes what
    // TagLib maps to it (title, artist, album, comment, genre, year, track
    // number) and drops the rest. The id3 chunk holds everything, since
    // readers that know it (TagLib's own properties among them) look no
    // further.
    file.InfoTag()->setProperties(PropertiesOf(tags, Totals::Dropped, Totals::Dropped));
    file.ID3v2Tag()->setProperties(PropertiesOf(tags, Totals::Slash, Totals::Slash));
    if (!tags.picture.empty())
        PutPicture(file.ID3v2Tag(), tags);
    return file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, kId3Version);
}

bool WriteOgg(const std::string& path, const TagCopier::Tags& tags)
{
    TagLib::Ogg::Vorbis::File file(path.c_str());
    if (!file.isValid())
        return false;
    file.tag()->setProperties(PropertiesOf(tags, Totals::Separate, Totals::Separate));
    if (!tags.picture.empty()) {
        // Written as a METADATA_BLOCK_PICTURE comment.
        auto* picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType(String(tags.pictureMime, String::UTF8));
        picture->setDescription(String(tags.pictureDescription, String::UTF8));
        picture->setData(Bytes(tags.picture));
        file.tag()->addPicture(picture); // the comment owns it
    }
    return file.save();
}

bool WriteWma(const std::string& path, const TagCopier::Tags& tags)
{
    TagLib::ASF::File file(path.c_str());
    if (!file.isValid())
        return false;
    // WM/TrackNumber is a number to Media Player; WM/PartOfSet is text, "1/2".
    file.tag()->setProperties(PropertiesOf(tags, Totals::Slash, Totals::Dropped));
    if (!tags.picture.empty()) {
        TagLib::ASF::Picture picture;
        picture.setType(TagLib::ASF::Picture::FrontCover);
        picture.setMimeType(String(tags.pictureMime, String::UTF8));
        picture.setDescription(String(tags.pictureDescription, String::UTF8));
        picture.setPicture(Bytes(tags.picture));
        file.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
    }
    return file.save();
}

} // namespace

std::string TagCopier::Tags::Names() const
{
    std::string names;
    for (const auto& field : fields)
        names += (names.empty() ? "" : ", ") + field.first;
    if (!picture.empty())
        names += names.empty() ? "picture" : ", picture";
    return names;
}

bool TagCopier::Read(const std::string& path, int sourceType, Tags& tags)
{
    tags = Tags{};
    switch (sourceType) {
    case SONOMILL_SOURCE_WAV: return ReadWav(path, tags);
    case SONOMILL_SOURCE_MP3: return ReadMp3(path, tags);
    case SONOMILL_SOURCE_WMA: return ReadWma(path, tags);
    case SONOMILL_SOURCE_OGG: return ReadOgg(path, tags);
    default: return false;
    }
}

bool TagCopier::Write(const std::string& path, Kind kind, const Tags& tags)
{
    if (tags.Empty())
        return true;
    switch (kind) {
    case Kind::Wav: return WriteWav(path, tags);
    case Kind::Mp3: return WriteMp3(path, tags);
    case Kind::Wma: return WriteWma(path, tags);
    case Kind::Ogg: return WriteOgg(path, tags);
    }
    return false;
}

} // namespace cli
