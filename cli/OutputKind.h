// The four output kinds the command writes, by name and file extension, and
// the names of the library's source types.
#pragma once

#include <optional>
#include <string>

namespace cli {

enum class Kind { Wav, Mp3, Wma, Ogg };

// "wav", "mp3", "wma", "ogg" (any case), also with a leading dot.
std::optional<Kind> KindFromName(const std::string& name);
// From the last extension of a path.
std::optional<Kind> KindFromPath(const std::string& path);
const char* KindName(Kind kind);
// The library's wFormatTag for the kind.
unsigned KindTag(Kind kind);
// "WAV", "MP3", "WMA", "Ogg Vorbis" for GetSourceInfo's source types, else "unknown".
const char* SourceTypeName(int sourceType);

} // namespace cli
