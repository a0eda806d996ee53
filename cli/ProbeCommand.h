// sonomill probe FILE... [--json]
#pragma once

#include <string>
#include <vector>

#include "sonomill.h"

namespace cli {

class ProbeCommand {
public:
    // 0 when every file was recognised, 1 otherwise, 2 for a usage error.
    static int Run(const std::vector<std::string>& words);
    static const char* Help();
    // A name for a source's format ("PCM 16-bit", "MPEG Layer III", ...).
    static std::string FormatName(const SonomillSourceInfo& info);
};

} // namespace cli
