// The tags the command carries from a source to its converted output (the
// library writes none): title, artist, album, album artist, track and disc
// numbers with their totals, date, genre, comment, composer, and the front
// cover. Read and written with TagLib, in each kind's own tag format, by the
// tag module (tags/), loaded only when there are tags to read or write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "OutputKind.h"

namespace cli {

class TagCopier {
public:
    struct Tags {
        // Our field names ("title", "albumArtist", "track" as "n" or
        // "n/total", ...) with their UTF-8 values, in a fixed order; fields
        // the source does not have are left out.
        std::vector<std::pair<std::string, std::string>> fields;
        std::string picture; // the front cover's bytes, empty if none
        std::string pictureMime;
        std::string pictureDescription;

        bool Empty() const { return fields.empty() && picture.empty(); }
        // "title, artist, picture": what the tags hold, for messages.
        std::string Names() const;
    };

    // Reads the tags of a file of the library's source type
    // (SONOMILL_SOURCE_*); false when TagLib cannot read the file or the
    // tag module cannot be loaded.
    static bool Read(const std::string& path, int sourceType, Tags& tags);
    // Why Read gave false: "TagLib cannot read them", or that the module
    // cannot be loaded and why.
    static std::string ReadFailure();
    // Writes `tags` into a file of `kind` that has none (none to write: true
    // at once); false when TagLib cannot save it.
    static bool Write(const std::string& path, Kind kind, const Tags& tags);
};

} // namespace cli
