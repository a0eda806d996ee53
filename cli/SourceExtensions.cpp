/*
 * Matches the end of a path against a fixed table of extensions, which callers can also walk
 * through begin and end.
 */
#include "SourceExtensions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "sonomill.h"

namespace cli {

namespace {

const SourceExtension kExtensions[] = {
    {".wav", SONOMILL_SOURCE_WAV}, {".wave", SONOMILL_SOURCE_WAV}, {".mp3", SONOMILL_SOURCE_MP3},
    {".mp2", SONOMILL_SOURCE_MP3}, {".mpga", SONOMILL_SOURCE_MP3}, {".wma", SONOMILL_SOURCE_WMA},
    {".asf", SONOMILL_SOURCE_WMA}, {".ogg", SONOMILL_SOURCE_OGG},  {".oga", SONOMILL_SOURCE_OGG},
};

} // namespace

const SourceExtension* SourceExtensions::begin() { return std::begin(kExtensions); }

const SourceExtension* SourceExtensions::end() { return std::end(kExtensions); }

bool SourceExtensions::Names(const std::string& path)
{
    std::string lower = path;
    // Taking unsigned char matters: tolower on a negative char, as a UTF-8 byte can be, is
    // undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(begin(), end(), [&](const SourceExtension& row) {
        size_t n = std::strlen(row.extension);
        // The path must be longer than the extension: "a.wav" (5 against 4) matches, a bare ".wav"
        // does not.
        return lower.size() > n && lower.compare(lower.size() - n, n, row.extension) == 0;
    });
}

const char* SourceExtensions::NoKind() { return "not a WAV, MP3, WMA or Ogg Vorbis file"; }

} // namespace cli
