// How long the sources of the threads tests are.
#pragma once

#include "ConversionHarness.h"

namespace conversion_harness {

// Long enough that the conversion is still running when the host's next
// call gets through on a loaded machine (tens of milliseconds late): most
// routes take a second or more per minute of audio, but WAV to WAV takes a
// few milliseconds, so its source is ten times `seconds`.
inline double SourceSeconds(Kind source, Kind output, double seconds)
{
    return source == Kind::Wav && output == Kind::Wav ? 10 * seconds : seconds;
}

} // namespace conversion_harness
