// Facts of an Ogg Vorbis file read straight from its bytes, without the
// decoder: channels, sample rate and nominal bitrate from the identification
// header on the first page, the stream length from the granule position of
// the last page, and from both an average bitrate. A leading ID3v2 tag is
// skipped.
//
// Threads: every call runs on the calling thread and touches only the file
// it is given; nothing is shared.
#pragma once

#include <cstdint>

#include "core/DualString.h"
#include "core/FileHandle.h"

namespace sonomill {

// What ReadOggInfo learns; zeros for a file that is not Ogg Vorbis.
struct OggInfoResult {
    uint32_t channels;      // 0-255
    uint32_t sampleRate;    // Hz
    uint32_t bitsPerSecond; // average bitrate of the Ogg data
};

// Fills `result` from the file at `path` (caller-owned) and returns 0. It
// never fails: a file that cannot be opened or read as Ogg Vorbis gives
// three zeros.
int32_t ReadOggInfo(const DualString& path, OggInfoResult& result);

// Bytes taken by an ID3v2 tag at the start of the open file (header, body
// and footer), 0 when there is none or its size passes the end of the file.
uint32_t Id3v2TagSize(FileHandle& file);

// The low 32 bits of the granule position of the last Ogg page that starts
// within the final 11,819 bytes of the open file (samples per channel), 0
// when no page starts there.
int32_t FindLastGranule(FileHandle& file);

class OggFileInfo {
public:
    OggFileInfo() = default;
    virtual ~OggFileInfo() = default;

    // Fills the record from the file; false (and all fields 0) when the file
    // cannot be opened or holds no Vorbis identification header where the
    // first Ogg page should be.
    bool Read(const DualString& path);
    // Playing time in whole seconds: from the last granule position, or,
    // when there is none, estimated from the nominal bitrate.
    double DurationSeconds() const;
    // Bytes of Ogg data over the playing time, in kbit/s; the nominal
    // bitrate when the playing time is under one second or unknown.
    uint16_t AverageKbps() const;

    int32_t FileSize() const { return fileSize; }
    int32_t TotalSamples() const { return totalSamples; }
    int32_t DataOffset() const { return dataOffset; }
    uint16_t NominalKbps() const { return nominalKbps; }
    uint32_t SampleRate() const { return sampleRate; }
    uint8_t Channels() const { return channels; }

private:
    int32_t fileSize = 0;
    int32_t totalSamples = 0; // may read negative: a granule position at or above 2^31
    int32_t dataOffset = 0;   // size of a leading ID3v2 tag
    uint16_t nominalKbps = 0;
    uint32_t sampleRate = 0; // in full: rates above 65535 Hz exist (96 kHz, 192 kHz)
    uint8_t channels = 0;
};

} // namespace sonomill
