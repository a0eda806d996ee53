#include "TagWriter.h"

#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include "TagFields.h"
#include "sonomill.h"

namespace cli {

namespace {

using TagLib::String;
using Totals = TagFields::Totals;

TagLib::ByteVector Bytes(const std::string& bytes)
{
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size()));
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
    tag->setProperties(TagFields::Properties(tags, Totals::Slash, Totals::Slash));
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
    file.InfoTag()->setProperties(TagFields::Properties(tags, Totals::Dropped, Totals::Dropped));
    file.ID3v2Tag()->setProperties(TagFields::Properties(tags, Totals::Slash, Totals::Slash));
    if (!tags.picture.empty())
        PutPicture(file.ID3v2Tag(), tags);
    return file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, kId3Version);
}

bool WriteOgg(const std::string& path, const TagCopier::Tags& tags)
{
    TagLib::Ogg::Vorbis::File file(path.c_str());
    if (!file.isValid())
        return false;
    file.tag()->setProperties(TagFields::Properties(tags, Totals::Separate, Totals::Separate));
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
    file.tag()->setProperties(TagFields::Properties(tags, Totals::Slash, Totals::Dropped));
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

bool TagWriter::Write(const std::string& path, unsigned formatTag, const TagCopier::Tags& tags)
{
    switch (formatTag) {
    case SONOMILL_OUTPUT_WAV: return WriteWav(path, tags);
    case SONOMILL_OUTPUT_MP3: return WriteMp3(path, tags);
    case SONOMILL_OUTPUT_WMA: return WriteWma(path, tags);
    case SONOMILL_OUTPUT_OGG: return WriteOgg(path, tags);
    default: return false;
    }
}

} // namespace cli
