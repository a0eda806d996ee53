// The converter's source probes: what each source type's reader learns of a
// source before a route is chosen, as an 18-byte (or longer) WAVEFORMATEX.
//   WAV: the file's own format record (with extra bytes), or none when the
//        file is no readable WAV file;
//   MP3: tag 80, nChannels the MPEG channel mode (3 mono; 4 when no frame was
//        found), the rate, nAvgBytesPerSec the bitrate in kbit/s x 128;
//   WMA: tag 0, channels and rate of the reader's output;
//   Ogg Vorbis: tag 0x674F, channels, rate, nAvgBytesPerSec the average
//        bitrate in bits (not bytes) per second.
// Fields a probe does not learn are 0. Runs on the calling thread.
#pragma once

#include "core/DualString.h"
#include "core/FormatRecord.h"

namespace sonomill {

class SourceProbe {
public:
    static FormatRecord Wav(const DualString& path, bool isNt);
    static FormatRecord Mp3(const DualString& path);
    // `duration` (100-ns units) and `bitrate` (bit/s), when given, receive what
    // the file's header says, from the same opening of the file (0 if unknown).
    static FormatRecord Wma(const DualString& path, QWORD* duration = nullptr, DWORD* bitrate = nullptr);
    static FormatRecord Ogg(const DualString& path);
};

} // namespace sonomill
