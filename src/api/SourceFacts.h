// What one probe of a source learns, from one opening of the file: the
// format record the routes are chosen by, and what GetSourceInfo reports
// beyond it.
#pragma once

#include <cstdint>

#include "core/FormatRecord.h"

namespace sonomill {

struct SourceFacts {
    // As the source kind's probe fills it (see SourceProbe.h); no record when
    // the file is no readable source of its kind.
    FormatRecord format;
    // Playing time in milliseconds, -1 when unknown.
    int64_t durationMs = -1;
    // Bits per second, 0 when unknown.
    uint32_t bitrate = 0;
    // Byte offset of the first audio data (behind tags and headers), 0 when
    // unknown or at the start.
    uint64_t audioOffset = 0;
    // The format tag GetSourceInfo reports where the probe knows it better
    // than its kind's row (SourceKinds.h): an MPEG stream of Layer I or II
    // is WAVE_FORMAT_MPEG, not Layer III's tag. 0: the row's.
    WORD reportedTag = 0;
};

} // namespace sonomill
