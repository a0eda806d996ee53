// One libavcodec decoder for a coded wave format, fed with the bytes of a
// conversion stream: whole blocks (nBlockAlign) for block formats, any
// amount for MPEG-like streams, which a parser cuts into frames that may
// span calls. Internal to the ACM stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acm/WaveDescription.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace acm {

// Receives each decoded frame; false stops the decoding with a failure.
class FrameSink {
public:
    virtual bool Take(const AVFrame& frame) = 0;

protected:
    ~FrameSink() = default;
};

class CodedDecoder {
public:
    // Null when FFmpeg cannot decode the format as described (no decoder,
    // block alignment 0 for a block format, extradata it refuses, ...).
    static std::unique_ptr<CodedDecoder> Open(const WaveDescription& source);
    ~CodedDecoder();
    CodedDecoder(const CodedDecoder&) = delete;
    CodedDecoder& operator=(const CodedDecoder&) = delete;

    // True when the input is a byte stream rather than whole blocks.
    bool Streamed() const { return parser != nullptr; }
    // Bytes per block; block formats are fed whole blocks only, except for a
    // last partial block.
    int BlockAlign() const { return blockAlign; }
    // Source sample frames per source byte, for sizing; never 0.
    double FramesPerByte() const { return framesPerByte; }
    // Most sample frames one source byte can yield, for upper bounds.
    double MostFramesPerByte() const { return mostFramesPerByte; }

    // Decodes `size` bytes and passes every frame to `sink`. Data the
    // decoder refuses is skipped. False only when the sink fails.
    bool Decode(const uint8_t* data, size_t size, FrameSink& sink);
    // Hands out what the parser and the decoder still hold; afterwards the
    // decoder takes new input.
    bool Drain(FrameSink& sink);

private:
    CodedDecoder() = default;
    bool Send(AVPacket* packet, FrameSink& sink);
    bool SendBytes(const uint8_t* data, size_t size, FrameSink& sink);
    bool Parse(const uint8_t* data, size_t size, FrameSink& sink);
    bool OpenParser();

    AVCodecContext* context = nullptr;
    AVCodecContext* parserContext = nullptr; // the parser writes what it learns here, not into the decoder
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int blockAlign = 0;
    int rate = 0;
    double framesPerByte = 1;
    double mostFramesPerByte = 1;
    std::vector<uint8_t> staging; // parser input with the padding FFmpeg reads ahead into
};

} // namespace acm
