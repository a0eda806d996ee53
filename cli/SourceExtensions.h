// The file extensions the library reads sources by, with the source type
// each names: the command links only the library's exports, so it keeps its
// own copy of the library's table of source kinds (a test checks that the
// two agree). Batch picks its sources by these.
#pragma once

#include <string>

namespace cli {

struct SourceExtension {
    const char* extension; // lower case, with the dot
    int sourceType;        // SONOMILL_SOURCE_*
};

class SourceExtensions {
public:
    static const SourceExtension* begin();
    static const SourceExtension* end();
    // True when the path ends in one of the extensions, in any case.
    static bool Names(const std::string& path);
    // What the library says of a file whose content is of no source kind.
    static const char* NoKind();
};

} // namespace cli
