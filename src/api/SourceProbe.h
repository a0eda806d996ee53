// The probes of the source kinds: what each kind's reader learns of a source
// before a route is chosen, from one opening of the file, as SourceFacts.
// The format record (18 bytes or longer):
//   WAV: the file's own format record (with extra bytes), or none when the
//        file is no readable WAV file;
//   MP3: tag WAVE_FORMAT_MPEG, nChannels the MPEG channel mode (3 mono; 4
//        when no frame was found), the rate, nAvgBytesPerSec the bitrate in
//        kbit/s x 128;
//   WMA: tag 0, channels and rate of the reader's output;
//   Ogg Vorbis: tag WAVE_FORMAT_OGG_VORBIS_MODE1, channels, rate,
//        nAvgBytesPerSec the average bitrate in bits (not bytes) per second.
// Fields a probe does not learn are 0. Runs on the calling thread; the WAV
// probe needs AVIFileInit, the WMA probe COM, in force.
#pragma once

#include "api/SourceFacts.h"
#include "core/DualString.h"
#include "win32/WinTypes.h"

namespace sonomill {

class SourceProbe {
public:
    static SourceFacts Wav(const DualString& path, bool isNt);
    // `file` is the source opened for reading; it stays the caller's.
    static SourceFacts Mp3(HANDLE file);
    static SourceFacts Wma(const DualString& path);
    static SourceFacts Ogg(const DualString& path);
};

} // namespace sonomill
