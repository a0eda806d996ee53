/*
 * Translates between the command's fields and TagLib's property map by one table of names. Take
 * merges a map into the tags and may be called again with another map, the earlier call's values
 * winning. Properties goes the other way, with Put deciding where a total goes.
 */
#include "TagFields.h"

namespace cli {

namespace {

using TagLib::PropertyMap;
using TagLib::String;
using TagLib::StringList;

struct Field {
    const char* name;      // ours, as probe shows it
    const char* property;  // TagLib's common name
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

// Several values become one text, so artists A and B give "A; B".
std::string Utf8(const StringList& values) { return values.toString("; ").to8Bit(true); }

void Put(const Field& field, const std::string& value, TagFields::Totals totals, PropertyMap& map)
{
    auto slash = value.find('/');
    if (slash == std::string::npos || totals == TagFields::Totals::Slash) {
        map.replace(field.property, StringList(String(value, String::UTF8)));
    } else {
        // Track "3/12" becomes TRACKNUMBER 3, plus TRACKTOTAL 12 when Separate; "3/" writes no
        // total.
        map.replace(field.property, StringList(String(value.substr(0, slash), String::UTF8)));
        if (totals == TagFields::Totals::Separate && field.xiphTotal && slash + 1 < value.size())
            map.replace(field.xiphTotal, StringList(String(value.substr(slash + 1), String::UTF8)));
    }
}

} // namespace

void TagFields::Take(const PropertyMap& map, TagCopier::Tags& tags)
{
    // Rebuilt in table order, so the order stays fixed however many maps are merged.
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& field : kFields) {
        std::string value;
        for (const auto& [name, known] : tags.fields)
            if (name == field.name)
                value = known;
        if (value.empty() && map.contains(field.property) && !map[field.property].isEmpty())
            value = Utf8(map[field.property]);
        // A number without a total gets it from this map, even if the number was known before: "3"
        // with TRACKTOTAL 12 gives "3/12".
        if (!value.empty() && field.xiphTotal && value.find('/') == std::string::npos && map.contains(field.xiphTotal) &&
            !map[field.xiphTotal].isEmpty())
            value += "/" + Utf8(map[field.xiphTotal]);
        if (!value.empty())
            merged.emplace_back(field.name, value);
    }
    tags.fields = merged;
}

PropertyMap TagFields::Properties(const TagCopier::Tags& tags, Totals totals, Totals trackTotals)
{
    PropertyMap map;
    // A name missing from the table matches no row and is dropped.
    for (const auto& [name, value] : tags.fields)
        for (const auto& field : kFields)
            if (name == field.name)
                Put(field, value, std::string(field.name) == "track" ? trackTotals : totals, map);
    return map;
}

} // namespace cli
