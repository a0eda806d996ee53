// Writes our fields and the front cover with TagLib, in each output kind's
// own tag format.
#pragma once

#include <string>

#include "../TagCopier.h"

namespace cli {

class TagWriter {
public:
    // `formatTag` is the library's output format (SONOMILL_OUTPUT_*); false
    // when TagLib cannot save the file.
    static bool Write(const std::string& path, unsigned formatTag, const TagCopier::Tags& tags);
};

} // namespace cli
