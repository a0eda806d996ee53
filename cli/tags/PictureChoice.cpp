/*
 * Copies a picture into the caller's tags, with its texts as UTF-8.
 */
#include "PictureChoice.h"

namespace cli {

void PictureChoice::Offer(bool isFront, const TagLib::ByteVector& data, const TagLib::String& mime,
                          const TagLib::String& description)
{
    // Offered back, front, front: the second replaces the first, the third is ignored.
    if (data.isEmpty() || front || (!isFront && !tags.picture.empty()))
        return;
    front = isFront;
    tags.picture.assign(data.data(), data.size());
    tags.pictureMime = mime.to8Bit(true);
    tags.pictureDescription = description.to8Bit(true);
}

} // namespace cli
