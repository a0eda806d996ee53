// What an MP3 file says about itself before it is decoded: where its first
// MPEG audio frame starts (behind any number of ID3v2 tags and any junk; a
// header counts only when another of the same stream follows where its
// length says), that frame's version, layer, bitrate, sample rate and
// channel mode, and the frame and byte counts of a Xing, Info or VBRI header
// inside it, from which the average bitrate of a variable-bitrate file
// follows. DurationMs walks the frames of the whole file.
//
// Use: construct, then Open a path or Scan an open handle; the getters give
// the findings, or their "nothing found" values (ChannelMode 4, SampleRate
// and BitrateKbps 0) when no acceptable frame header was found. One object
// per file, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/DualString.h"
#include "win32/WinTypes.h"

namespace sonomill {

class FileWindow;

class Mp3StreamInfo {
public:
    Mp3StreamInfo() = default;
    virtual ~Mp3StreamInfo() = default;

    // Opens `path` for reading (wide or ANSI call by OS family), scans it and
    // closes it. False when the file cannot be opened or holds no acceptable
    // frame header.
    bool Open(const DualString& path);
    // Scans a file the caller opened and positioned at its start. The handle
    // stays open and the caller's; its position afterwards is unspecified.
    // False for an invalid handle or when no acceptable frame header is found
    // (FirstFrameOffset then is where the scan stopped: the end of the file,
    // or the end of the ID3v2 tag when that lies beyond it).
    bool Scan(HANDLE file);

    // True for four bytes that start an MPEG audio frame this code accepts:
    // the 11-bit sync, no reserved version, layer, sample rate or emphasis,
    // and neither the free-format nor the bad bitrate index.
    static bool IsFrameHeader(const uint8_t* bytes);
    // Bytes of the frame that the header `bytes` starts (padding included);
    // 0 when IsFrameHeader refuses it.
    static uint32_t FrameLength(const uint8_t* bytes);
    // True when the headers `a` and `b` belong to one stream: the same
    // version, layer and sample rate.
    static bool SameStream(const uint8_t* a, const uint8_t* b);
    // True when the `length` bytes start with a frame header that the next
    // header of the same stream confirms where its length says.
    static bool StartsStream(const uint8_t* bytes, size_t length);

    // Playing time of the MP3 file at `path` in milliseconds, as decoding it
    // gives (encoder delay and padding included), by walking the frames of
    // the whole file (the frame count of a Xing, Info or VBRI header covers
    // only the first of several joined files). -1 when it holds no
    // acceptable frame.
    static int64_t DurationMs(const DualString& path);
    // The same of a file the caller opened; the handle stays the caller's.
    static int64_t DurationMs(HANDLE file);

    // Average bitrate from the VBR header when it states frames, else the
    // first frame's table bitrate; 0 before a frame is found.
    uint16_t BitrateKbps() const;
    // Sample rate of the first frame in Hz; 0 before a frame is found.
    uint16_t SampleRate() const;
    // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono; 4 before a frame is found.
    uint8_t ChannelMode() const { return channelMode; }

    // PCM samples per channel in one frame of the stream; 0 before a frame is found.
    uint16_t SamplesPerFrame() const;

    bool FrameFound() const { return frameFound; }
    uint32_t FirstFrameOffset() const { return firstFrameOffset; }
    uint8_t VersionCode() const { return versionCode; }   // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    uint8_t LayerCode() const { return layerCode; }       // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
    uint16_t BitrateIndex() const { return bitrateIndex; }
    uint16_t SampleRateIndex() const { return sampleRateIndex; }
    uint8_t PaddingBit() const { return paddingBit; }
    bool VbrFound() const { return vbrFound; }
    int32_t VbrFrames() const { return vbrFrames; }
    int32_t VbrBytes() const { return vbrBytes; }
    // The first frame holds a Xing, Info or VBRI header and no audio.
    bool TagFrame() const { return tagFrame; }

private:
    void Reset();
    // Finds the first acceptable header at or after the file position
    // `start`, reading the file in large pieces (the result is that of
    // testing every byte position in turn).
    bool FindFirstFrame(FileWindow& window, uint32_t start);
    void ReadVbrHeader(FileWindow& window);

    bool frameFound = false;
    uint32_t firstFrameOffset = 0;
    uint8_t versionCode = 1;
    uint8_t layerCode = 0;
    uint16_t bitrateIndex = 0;
    uint16_t sampleRateIndex = 3;
    uint8_t paddingBit = 0;
    uint8_t channelMode = 4;
    bool vbrFound = false;
    int32_t vbrFrames = 0;
    int32_t vbrBytes = 0;
    bool tagFrame = false;
    int32_t statedFrames = 0; // audio frames the tag frame states, 0 when none
};

} // namespace sonomill
