// One encoder stream: a libmp3lame encoder set up from a BE_CONFIG record,
// fed chunk by chunk, flushed once. Its calls are serialised, so a stream may
// be used from any thread.
#pragma once

#include "LameEncoderInterface.h"

#include <lame/lame.h>

#include <memory>
#include <mutex>
#include <vector>

namespace lame_enc {

class LameStream {
public:
    ~LameStream();
    LameStream(const LameStream&) = delete;
    LameStream& operator=(const LameStream&) = delete;

    // Checks `config` and opens an encoder for it into *stream (null on
    // failure). Result codes as beInitStream.
    static BE_ERR Open(const BE_CONFIG& config, std::unique_ptr<LameStream>* stream);

    // 16-bit samples of all channels one Encode call takes at most.
    DWORD SamplesPerChunk() const { return samplesPerChunk; }
    // The output area Encode and Flush need.
    DWORD MinOutputBytes() const { return minOutputBytes; }

    // Encodes `count` interleaved samples into `out` (MinOutputBytes bytes);
    // *outBytes gets the byte count. Results as beEncodeChunk.
    BE_ERR Encode(DWORD count, const int16_t* samples, BYTE* out, DWORD* outBytes);
    // Flushes the last frames into `out` (MinOutputBytes bytes) and takes the
    // tag frame when the stream writes one. Results as beDeinitStream.
    BE_ERR Flush(BYTE* out, DWORD* outBytes);
    // The tag frame taken by Flush; empty when there is none.
    std::vector<BYTE> TagFrame();

private:
    LameStream() = default;

    std::mutex lock;
    lame_t encoder = nullptr;
    int channels = 2;
    DWORD samplesPerChunk = 0;
    DWORD minOutputBytes = 0;
    bool flushed = false;
    std::vector<BYTE> tagFrame;
};

} // namespace lame_enc
