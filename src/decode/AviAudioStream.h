// The audio stream of a WAV file opened through AVIFile: the file, its first
// audio stream and that stream's format record, released together. What the
// WAV probe and the PCM stage's reader both start with.
//
// One object per opening, used by one thread at a time; AVIFileInit must be
// in force while it is open.
#pragma once

#include "avifile/AviFile.h"
#include "core/DualString.h"
#include "core/FormatRecord.h"

namespace sonomill {

class AviAudioStream {
public:
    AviAudioStream() = default;
    ~AviAudioStream() { Close(); }
    AviAudioStream(const AviAudioStream&) = delete;
    AviAudioStream& operator=(const AviAudioStream&) = delete;

    // Opens `path` (wide or ANSI call by `isNt`) with `mode`, gets audio
    // stream 0 and reads its whole format record (at least 18 bytes).
    // AVIERR_OK, else the status of the failing step (AVIERR_FILEOPEN or
    // AVIERR_NODATA when a call succeeded without giving its object); on
    // failure nothing stays open.
    HRESULT Open(const DualString& path, bool isNt, UINT mode);
    void Close();

    PAVISTREAM Stream() const { return stream; }
    const FormatRecord& Format() const { return format; }

private:
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    FormatRecord format;
};

} // namespace sonomill
