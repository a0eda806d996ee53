// sonomill convert SRC DST [options]
#pragma once

#include <string>
#include <vector>

namespace cli {

class ConvertCommand {
public:
    // Exit codes: 0 done, 1 failed, 2 usage, 130 cancelled.
    static int Run(const std::vector<std::string>& words);
    static const char* Help();
};

} // namespace cli
