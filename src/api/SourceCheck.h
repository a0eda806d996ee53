// The check every reading of a source starts with: a FIFO, a device or a
// socket would block a reader (or never end), so only regular files are
// read. The file is opened without waiting to find out.
#pragma once

#include <optional>
#include <string>

#include "core/DualString.h"
#include "core/FileHandle.h"

namespace sonomill {

class SourceCheck {
public:
    // Why the source cannot be read ("not a regular file: PATH"), or nothing.
    // A source that cannot be opened at all is left to its reader to report.
    static std::optional<std::string> Refusal(const DualString& source);
    // The same of the source opened as `file`.
    static std::optional<std::string> Refusal(const FileHandle& file, const DualString& source);
};

} // namespace sonomill
