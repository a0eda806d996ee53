// How an Audio Compression Manager result becomes a stage or converter
// status: 0xC00E0000 | (result & 0xFFFF), a failure whose low word is the
// manager's own code.
#pragma once

#include "acm/Acm.h"

namespace sonomill {

inline HRESULT AcmStatus(MMRESULT result) { return static_cast<HRESULT>(0xC00E0000u | (result & 0xFFFFu)); }

} // namespace sonomill
