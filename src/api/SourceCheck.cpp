#include "api/SourceCheck.h"

#include "core/FileHandle.h"

namespace sonomill {

std::optional<std::string> SourceCheck::Refusal(const DualString& source)
{
    FileHandle file(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen() || file.IsRegularFile())
        return std::nullopt;
    return "not a regular file: " + std::string(source.Ansi() ? source.Ansi() : "");
}

} // namespace sonomill
