// Facts of an Ogg Vorbis file read from its first and last pages, without
// the decoder: channels, sample rate and nominal bitrate from the
// identification header, the stream length from the granule position of the
// last page, and from both the average bitrate ogginfo reports. A leading
// ID3v2 tag is skipped. The file is read once, by Read.
//
// Threads: every call runs on the calling thread and touches only the file
// it is given; nothing is shared.
#pragma once

#include <cstdint>

#include "core/DualString.h"
#include "core/FileHandle.h"

namespace sonomill {

// Bytes taken by an ID3v2 tag at the start of the open file (header, body
// and footer), 0 when there is none or its size passes the end of the file.
uint32_t Id3v2TagSize(FileHandle& file);

class OggFileInfo {
public:
    OggFileInfo() = default;
    virtual ~OggFileInfo() = default;

    // Fills the record from the file; false (and all fields 0) when the file
    // cannot be opened or holds no Vorbis identification header on the first
    // Ogg page (right after a leading ID3v2 tag), and when libogg is not
    // there (reported, with the reason).
    bool Read(const DualString& path);
    // Playing time in seconds: the last granule position over the rate, or,
    // when there is none, the Ogg data at the nominal bitrate; 0 if neither
    // is known.
    double DurationSeconds() const;
    // Average bitrate in bit/s as ogginfo gives it: the bytes of the audio
    // pages (behind the header pages, up to the end of the last page) over
    // the playing time; the nominal bitrate when there is no last granule
    // position.
    uint32_t BitsPerSecond() const;

    int32_t FileSize() const { return fileSize; }
    // The granule position of the last page (samples per channel), 0 when
    // no page with one was found.
    int64_t TotalSamples() const { return totalSamples; }
    // Where the Ogg data starts: the size of a leading ID3v2 tag.
    int32_t DataOffset() const { return dataOffset; }
    uint32_t NominalBitsPerSecond() const { return nominalBitsPerSecond; }
    uint32_t SampleRate() const { return sampleRate; }
    uint8_t Channels() const { return channels; }

private:
    int32_t fileSize = 0;
    int64_t totalSamples = 0;
    int32_t dataOffset = 0;
    int32_t audioBytes = 0; // from the first audio page to the end of the last page
    uint32_t nominalBitsPerSecond = 0; // 0 when the header leaves it unset (0 or negative)
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
};

} // namespace sonomill
