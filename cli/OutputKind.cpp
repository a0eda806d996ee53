/*
 * Maps output kinds to and from their names and format tags through one table, which the lookups
 * scan row by row, so a new kind needs a row there before a name, a path or a tag lookup can find
 * it.
 */
#include "OutputKind.h"

#include <algorithm>
#include <cctype>

#include "sonomill.h"

namespace cli {

namespace {

struct KindRow {
    Kind kind;
    const char* name;
    unsigned tag;
};

const KindRow kKinds[] = {
    {Kind::Wav, "wav", SONOMILL_OUTPUT_WAV},
    {Kind::Mp3, "mp3", SONOMILL_OUTPUT_MP3},
    {Kind::Wma, "wma", SONOMILL_OUTPUT_WMA},
    {Kind::Ogg, "ogg", SONOMILL_OUTPUT_OGG},
};

} // namespace

std::optional<Kind> KindFromName(const std::string& name)
{
    std::string lower = name;
    if (!lower.empty() && lower[0] == '.')
        lower.erase(0, 1);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& row : kKinds)
        if (lower == row.name)
            return row.kind;
    return std::nullopt;
}

// Only a dot after the last slash counts: "/a.b/song" yields nothing, while "/a.b/song.MP3" yields
// Mp3 because the name lookup ignores case.
std::optional<Kind> KindFromPath(const std::string& path)
{
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return KindFromName(path.substr(dot + 1));
}

const char* KindName(Kind kind)
{
    for (const auto& row : kKinds)
        if (row.kind == kind)
            return row.name;
    return "?";
}

unsigned KindTag(Kind kind)
{
    for (const auto& row : kKinds)
        if (row.kind == kind)
            return row.tag;
    return 0;
}

const char* SourceTypeName(int sourceType)
{
    // Indexed by the library's source type number, so the order must follow it; zero, negative and
    // larger numbers give "unknown".
    static const char* const kNames[] = {"unknown", "WAV", "MP3", "WMA", "Ogg Vorbis"};
    return sourceType > 0 && sourceType <= SONOMILL_SOURCE_OGG ? kNames[sourceType] : kNames[0];
}

} // namespace cli
