// One encoder stream: a libmp3lame encoder set up from a BE_CONFIG record,
// fed chunk by chunk, flushed once. Its calls are serialised, so a stream may
// be used from any thread.
#pragma once

#include "EncoderStream.h"
#include "LameEncoderInterface.h"

#include <lame/lame.h>

#include <memory>
#include <mutex>
#include <vector>

namespace lame_enc {

class LameStream : public EncoderStream {
public:
    ~LameStream() override;
    LameStream(const LameStream&) = delete;
    LameStream& operator=(const LameStream&) = delete;

    // Checks `config` and opens an encoder for it into *stream (null on
    // failure). Result codes as beInitStream.
    static BE_ERR Open(const BE_CONFIG& config, std::unique_ptr<LameStream>* stream);

    DWORD SamplesPerChunk() const override { return samplesPerChunk; }
    DWORD MinOutputBytes() const override { return minOutputBytes; }

    BE_ERR Encode(DWORD count, const int16_t* samples, BYTE* out, DWORD* outBytes) override;
    BE_ERR Flush(BYTE* out, DWORD* outBytes) override;
    std::vector<BYTE> TagFrame() override;
    bool TagFrameDeclined() override;

private:
    LameStream() = default;

    std::mutex lock;
    lame_t encoder = nullptr;
    int channels = 2;
    DWORD samplesPerChunk = 0;
    DWORD minOutputBytes = 0;
    bool flushed = false;
    bool tagAsked = false;
    std::vector<BYTE> tagFrame;
};

} // namespace lame_enc
