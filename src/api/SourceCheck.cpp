/*
 * Refuses a source that opens but is not a regular file. One overload opens the path itself, the
 * other checks a handle its caller already holds.
 */
#include "api/SourceCheck.h"

namespace sonomill {

std::optional<std::string> SourceCheck::Refusal(const DualString& source)
{
    FileHandle file(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    return Refusal(file, source);
}

std::optional<std::string> SourceCheck::Refusal(const FileHandle& file, const DualString& source)
{
    if (!file.IsOpen() || file.IsRegularFile())
        return std::nullopt;
    return "not a regular file: " + std::string(source.Ansi() ? source.Ansi() : "");
}

} // namespace sonomill
