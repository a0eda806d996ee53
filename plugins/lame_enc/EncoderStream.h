// What the entry points need of an open encoder stream: LameStream encodes
// on the caller's thread, ParallelStream on worker threads. Calls on one
// stream are serialised by the stream itself.
#pragma once

#include "LameEncoderInterface.h"

#include <cstdint>
#include <vector>

namespace lame_enc {

class EncoderStream {
public:
    virtual ~EncoderStream() = default;

    // 16-bit samples of all channels one Encode call takes at most.
    virtual DWORD SamplesPerChunk() const = 0;
    // The output area Encode and Flush need.
    virtual DWORD MinOutputBytes() const = 0;

    // Encodes `count` interleaved samples into `out` (MinOutputBytes bytes);
    // *outBytes gets the byte count. Results as beEncodeChunk.
    virtual BE_ERR Encode(DWORD count, const int16_t* samples, BYTE* out, DWORD* outBytes) = 0;
    // Flushes the last frames into `out` (MinOutputBytes bytes) and takes the
    // tag frame when the stream writes one. Results as beDeinitStream.
    virtual BE_ERR Flush(BYTE* out, DWORD* outBytes) = 0;
    // The tag frame taken by Flush; empty when there is none.
    virtual std::vector<BYTE> TagFrame() = 0;
    // True once flushed when the record asked for a tag frame but the
    // stream's frames are too short to hold one (CBR below about 56 kbit/s),
    // so the encoder wrote none and nothing is left to fill in, as with the
    // lame command.
    virtual bool TagFrameDeclined() = 0;
};

} // namespace lame_enc
