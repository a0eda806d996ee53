/*
 * Describes each named file on standard output, as text lines or as one JSON array. Every file
 * goes through the library's probe first; a failure is then explained by a separate look at the
 * file system, while a success goes on to have its tags read. A failed file sets the exit status
 * to 1 but does not stop the loop, so the remaining files are still reported. Output is printed
 * file by file, not collected.
 */
#include "ProbeCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "CommandLine.h"
#include "OutputKind.h"
#include "PathText.h"
#include "TagCopier.h"
#include "SourceExtensions.h"

namespace cli {

namespace {

struct TagName {
    uint32_t tag;
    const char* name;
};

// Wave format tags by name.
const TagName kTagNames[] = {
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "IEEE float"},
    {0x0006, "A-law"},
    {0x0007, "mu-law"},
    {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},
    {0x0050, "MPEG audio"},
    {0x0055, "MPEG Layer III"},
    {0x0160, "Windows Media Audio 1"},
    {0x0161, "Windows Media Audio"},
    {0x674F, "Vorbis"},
    {0xFFFE, "extensible"},
};

// Minutes are not split into hours: 3723045 ms gives "62:03.045". A negative length stands for an
// unknown one.
std::string Duration(int64_t ms)
{
    if (ms < 0)
        return "unknown";
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

} // namespace

std::string ProbeCommand::FormatName(const SonomillSourceInfo& info)
{
    // The hexadecimal form is the fallback for tags without a row in the table: 0x0092 stays
    // "format 0x0092".
    std::string name = "format 0x" + [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", info.formatTag);
        return std::string(hex);
    }();
    for (const auto& row : kTagNames)
        if (row.tag == info.formatTag)
            name = row.name;
    // The sample size is added only for PCM, float and extensible formats, and only when it is not
    // zero: tag 1 with 16 bits gives "PCM 16-bit", while MPEG Layer III never gets a size.
    if (info.bitsPerSample && (info.formatTag == 1 || info.formatTag == 3 || info.formatTag == 0xFFFE))
        name += " " + std::to_string(info.bitsPerSample) + "-bit";
    return name;
}

const char* ProbeCommand::Help()
{
    return "usage: sonomill probe FILE... [--json]\n"
           "\n"
           "Prints each file's source type, format, channels, rate, bitrate and duration, as the\n"
           "library's own readers see them. --json prints a JSON array for scripts: one object\n"
           "per file with file, recognised, error, type, format, formatTag, channels,\n"
           "sampleRate (Hz), bitrate (bit/s, 0 if unknown), bitsPerSample and durationMs (null\n"
           "if unknown), tags (an object of the tags the command carries: title, artist,\n"
           "album, albumArtist, track, disc, date, genre, comment, composer) and picture\n"
           "(whether it has a front cover). The text lists the tags below each file's line.\n"
           "Exit status: 0 when every file was recognised, 1 otherwise.\n"
           "\n"
           "  -h, --help           this help\n"
           "  --json               the JSON array\n";
}

int ProbeCommand::Run(const std::vector<std::string>& words)
{
    CommandLine options(words, {}, {"json", "help"}, {{"h", "help"}});
    if (options.Has("help")) {
        std::fputs(Help(), stdout);
        return 0;
    }
    // Checked before the opening bracket is printed, so a usage error leaves nothing on standard
    // output and the JSON array has at least one object.
    if (options.Positional().empty())
        throw UsageError{"probe takes one or more files"};
    bool json = options.Has("json");
    int status = 0;
    if (json)
        std::printf("[");
    bool first = true;
    for (const auto& path : options.Positional()) {
        // Zeroed for each file, so no value from the previous file can show up in this one's
        // report.
        SonomillSourceInfo info{};
        std::u16string wide = PathText::Wide(path);
        bool known = GetSourceInfo(wide.c_str(), &info) == 0;
        std::string type = SourceTypeName(info.sourceType);
        std::string problem;
        if (!known) {
            status = 1;
            // The file system is asked only after the probe has failed, to find the most telling
            // reason: a missing file or a directory comes before an unknown kind, and a known kind
            // that could not be read comes last.
            struct stat file {};
            if (::stat(path.c_str(), &file) != 0)
                problem = errno == ENOENT ? "no such file" : std::strerror(errno);
            else if (S_ISDIR(file.st_mode))
                problem = "is a directory";
            else if (info.sourceType == SONOMILL_SOURCE_UNKNOWN)
                problem = SourceExtensions::NoKind();
            else
                problem = "not a readable " + type + " file";
        }
        // Stays as constructed for a file that was not recognised. Reading tags does not touch the
        // exit status, which depends on the probe alone.
        TagCopier::Tags tags;
        if (known)
            TagCopier::Read(path, info.sourceType, tags);
        if (json) {
            std::string tagsJson;
            // Names and values both go through the JSON quoting, so quotes, line breaks or invalid
            // bytes in a tag cannot break the array.
            for (const auto& [name, value] : tags.fields)
                tagsJson += (tagsJson.empty() ? "" : ", ") + PathText::Json(name) + ": " + PathText::Json(value);
            // The comma is written ahead of every object but the first, so none trails the last.
            // Strings built in the arguments live until the whole statement ends, which keeps
            // their c_str pointers valid during the call.
            std::printf("%s\n  {\"file\": %s, \"recognised\": %s, \"error\": %s, \"type\": %s, \"format\": %s, "
                        "\"formatTag\": %u, \"channels\": %u, \"sampleRate\": %u, \"bitrate\": %u, "
                        "\"bitsPerSample\": %u, \"durationMs\": %s, \"tags\": {%s}, \"picture\": %s}",
                        first ? "" : ",", PathText::Json(path).c_str(), known ? "true" : "false",
                        known ? "null" : PathText::Json(problem).c_str(), PathText::Json(type).c_str(),
                        PathText::Json(known ? FormatName(info) : "").c_str(), info.formatTag, info.channels,
                        info.sampleRate, info.bitrate, info.bitsPerSample,
                        info.durationMs >= 0 ? std::to_string(info.durationMs).c_str() : "null", tagsJson.c_str(),
                        tags.picture.empty() ? "false" : "true");
        } else if (!known) {
            std::printf("%s: %s\n", path.c_str(), problem.c_str());
        } else {
            // The bitrate is held in bit/s and cut to whole kbit/s, so 128000 prints as "128
            // kbit/s"; 0 means it is not known.
            std::printf("%s: %s, %s, %u channel%s, %u Hz, %s, %s\n", path.c_str(), type.c_str(),
                        FormatName(info).c_str(), info.channels, info.channels == 1 ? "" : "s", info.sampleRate,
                        info.bitrate ? (std::to_string(info.bitrate / 1000) + " kbit/s").c_str() : "bitrate unknown",
                        Duration(info.durationMs).c_str());
            // Taken by value because the line breaks are replaced in the copy; the tags themselves
            // stay unchanged.
            for (auto [name, value] : tags.fields) {
                std::replace(value.begin(), value.end(), '\n', ' '); // one line per tag
                std::printf("  %s: %s\n", name.c_str(), value.c_str());
            }
            if (!tags.picture.empty())
                std::printf("  picture: yes\n");
        }
        first = false;
    }
    if (json)
        std::printf("\n]\n");
    return status;
}

} // namespace cli
