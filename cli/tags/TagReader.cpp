/*
 * Opens a file with the TagLib class for its source type and fills Tags with its text fields and
 * one picture. Read clears the tags and picks the reader; that reader checks that the file is
 * valid, passes property maps to TagFields::Take and offers pictures to a PictureChoice. An
 * invalid file or unknown type gives false with the tags still empty.
 */
#include "TagReader.h"

#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include "PictureChoice.h"
#include "TagFields.h"
#include "sonomill.h"

namespace cli {

namespace {

void TakePicture(const TagLib::ID3v2::Tag* tag, TagCopier::Tags& tags)
{
    // Null stands for a file without an ID3v2 tag, which then gives no picture.
    if (!tag)
        return;
    // One PictureChoice must see the whole list of frames, since it remembers whether a front
    // cover was found.
    PictureChoice choice(tags);
    for (auto* frame : tag->frameList("APIC"))
        if (auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
            choice.Offer(picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover, picture->picture(),
                         picture->mimeType(), picture->description());
}

bool ReadMp3(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::MPEG::File file(path.c_str());
    if (!file.isValid())
        return false;
    TagFields::Take(file.properties(), tags); // ID3v2, else APE, else ID3v1
    // A file with just an APE or ID3v1 tag gives fields but no picture.
    TakePicture(file.ID3v2Tag(), tags);
    return true;
}

// What this reads from must agree with what RiffTagChunks looks for.
bool ReadWav(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::RIFF::WAV::File file(path.c_str());
    if (!file.isValid())
        return false;
    // The id3 chunk holds more than INFO can; INFO fills in what it lacks.
    if (file.hasID3v2Tag())
        TagFields::Take(file.ID3v2Tag()->properties(), tags);
    // Must come second: Take keeps values already there, so a title in the id3 chunk wins over
    // INFO's.
    if (file.hasInfoTag())
        TagFields::Take(file.InfoTag()->properties(), tags);
    TakePicture(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, tags);
    return true;
}

bool ReadOgg(const std::string& path, TagCopier::Tags& tags)
{
    TagLib::Ogg::Vorbis::File file(path.c_str());
    if (!file.isValid())
        return false;
    TagFields::Take(file.tag()->properties(), tags);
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
    TagFields::Take(file.tag()->properties(), tags);
    PictureChoice choice(tags);
    for (const auto& attribute : file.tag()->attribute("WM/Picture")) {
        TagLib::ASF::Picture picture = attribute.toPicture();
        // An attribute that does not parse as a picture is passed over, and later ones are still
        // offered.
        if (picture.isValid())
            choice.Offer(picture.type() == TagLib::ASF::Picture::FrontCover, picture.picture(), picture.mimeType(),
                         picture.description());
    }
    return true;
}

} // namespace

bool TagReader::Read(const std::string& path, int sourceType, TagCopier::Tags& tags)
{
    tags = TagCopier::Tags{};
    switch (sourceType) {
    case SONOMILL_SOURCE_WAV: return ReadWav(path, tags);
    case SONOMILL_SOURCE_MP3: return ReadMp3(path, tags);
    case SONOMILL_SOURCE_WMA: return ReadWma(path, tags);
    case SONOMILL_SOURCE_OGG: return ReadOgg(path, tags);
    default: return false;
    }
}

} // namespace cli
