// The one failure for a source that holds no audio to convert (an MP3 of
// tags only, a WAV whose data chunk is empty, an Ogg Vorbis file of headers
// only), whichever stage finds it.
#pragma once

#include <cstdint>
#include <string>

#include "core/DualString.h"
#include "core/LibraryState.h"

namespace sonomill {

// Reports "no audio in SOURCE" (the path as the host gave it); returns -1.
inline int32_t ReportNoAudio(const DualString& source)
{
    LibraryState::ReportFailure(std::string("no audio in ") + (source.Ansi() ? source.Ansi() : ""));
    return -1;
}

} // namespace sonomill
