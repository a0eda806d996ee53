// The sources of the threads tests.
#pragma once

#include <string>
#include <vector>

#include "ConversionHarness.h"

namespace conversion_harness {

// Long enough that the conversion is still running when the host's next
// call gets through on a loaded machine (tens of milliseconds late): most
// routes take a second or more per minute of audio, but WAV to WAV takes a
// few milliseconds, so its source is five times `seconds`.
inline double SourceSeconds(Kind source, Kind output, double seconds)
{
    return source == Kind::Wav && output == Kind::Wav ? 5 * seconds : seconds;
}

// A source like MakeSource's (44100 Hz stereo); a WAV source repeats ten
// seconds of the test signal, which is slow to compute for minutes.
inline bool MakeLongSource(Kind kind, const std::string& path, double seconds)
{
    if (kind != Kind::Wav)
        return MakeSource(kind, path, seconds);
    constexpr int kRate = 44100;
    const size_t samples = static_cast<size_t>(seconds * kRate) * 2;
    const std::vector<int16_t> piece = ts::TestSignal(kRate, 2, 10 * kRate);
    std::vector<int16_t> signal;
    signal.reserve(samples);
    while (signal.size() < samples)
        signal.insert(signal.end(), piece.begin(),
                      piece.begin() + static_cast<std::ptrdiff_t>(std::min(piece.size(), samples - signal.size())));
    ts::WriteWav16(path, kRate, 2, signal);
    return ts::FileExists(path);
}

} // namespace conversion_harness
