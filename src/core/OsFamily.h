// The OS-family flag: true on the NT family (GetVersion's top bit clear),
// which selects the wide forms of file and shell calls.
#pragma once

#include "win32/Kernel.h"

namespace sonomill {

inline bool IsNtFamily() { return (GetVersion() & 0x80000000u) == 0; }

} // namespace sonomill
