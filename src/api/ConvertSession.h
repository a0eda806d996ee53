// One ConvertFile call: the temporary output file, the published converter,
// and what is done with the temporary file, the destination and the source
// when the conversion ends. Also the entry points of the other exports.
//
// Threads: Convert runs on the host's thread; one runs at a time per process
// (a second call made while one runs returns -1 at once). Progress, Pause and
// Cancel may be called from any thread; they act on the published converter
// under a lock, so they never touch one that is being destroyed.
#pragma once

#include <cstdint>

#include "sonomill.h"

namespace sonomill {

class ConvertSession {
public:
    static int32_t Convert(ConvertJob* job, const char16_t* encoderDirectory);
    static int32_t Progress();
    static int32_t TogglePause();
    static void Cancel(int32_t code);
};

} // namespace sonomill
