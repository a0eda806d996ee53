// What GetSourceInfo reports of a source, from the library's own probes.
#pragma once

#include <cstdint>

#include "sonomill.h"

namespace sonomill {

class SourceInfo {
public:
    // Fills `info` (zeroed first; durationMs -1 when unknown). 0 when the
    // source was recognised as its type, -1 otherwise. Calling thread only.
    static int32_t Read(const char16_t* path, SonomillSourceInfo* info);
};

} // namespace sonomill
