// Reads our fields and the front cover with TagLib, from each source kind's
// own tag format.
#pragma once

#include <string>

#include "../TagCopier.h"

namespace cli {

class TagReader {
public:
    // `sourceType` is the library's (SONOMILL_SOURCE_*); false when TagLib
    // cannot read the file.
    static bool Read(const std::string& path, int sourceType, TagCopier::Tags& tags);
};

} // namespace cli
