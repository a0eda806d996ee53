// Our fields as TagLib's common property names (which TagLib maps to each
// format's own), both ways, with the totals held as each format holds them.
#pragma once

#include <taglib/tpropertymap.h>

#include "../TagCopier.h"

namespace cli {

class TagFields {
public:
    // How a format holds "n/total".
    enum class Totals {
        Slash,    // as it is (ID3v2 TRCK/TPOS, ASF WM/PartOfSet)
        Separate, // the number, and the total in its own field (Vorbis comments)
        Dropped,  // the number only (RIFF INFO and ASF WM/TrackNumber take a number)
    };

    // Adds our fields from `map` to `tags`; values already there are kept.
    static void Take(const TagLib::PropertyMap& map, TagCopier::Tags& tags);
    // `tags`' fields as TagLib's properties; the track's total held as
    // `trackTotals` says, the others' as `totals`.
    static TagLib::PropertyMap Properties(const TagCopier::Tags& tags, Totals totals, Totals trackTotals);
};

} // namespace cli
