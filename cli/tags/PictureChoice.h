// Offered each picture of a file in turn, keeps the first front cover, else
// the first picture, in the tags read.
#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include "../TagCopier.h"

namespace cli {

class PictureChoice {
public:
    explicit PictureChoice(TagCopier::Tags& tags) : tags(tags) {}
    void Offer(bool isFront, const TagLib::ByteVector& data, const TagLib::String& mime,
               const TagLib::String& description);

private:
    TagCopier::Tags& tags;
    bool front = false;
};

} // namespace cli
