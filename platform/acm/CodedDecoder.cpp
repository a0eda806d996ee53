#include "acm/CodedDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace acm {

namespace {

// Codecs whose frames run across the blocks of a WAV file: FFmpeg's parser
// finds the frames in the byte stream, whatever nBlockAlign says. With each,
// the most sample frames one byte can carry (its shortest frame for the most
// samples), which bounds the output of a number of bytes.
struct StreamedCodec {
    AVCodecID id;
    double mostFramesPerByte;
};
const StreamedCodec kStreamedCodecs[] = {
    {AV_CODEC_ID_MP1, 12},  // MPEG audio layer I: 384 samples in 32 bytes (32 kbit/s, 48 kHz)
    {AV_CODEC_ID_MP2, 24},  // layer II (tag 0x50): 1152 samples in 48 bytes (8 kbit/s, 24 kHz)
    {AV_CODEC_ID_MP3, 24},  // layer III (tag 0x55): 576 samples in 24 bytes (8 kbit/s, 24 kHz)
    {AV_CODEC_ID_AC3, 12},  // Dolby Digital: 1536 samples in 128 bytes (32 kbit/s, 48 kHz)
    {AV_CODEC_ID_EAC3, 24}, // Dolby Digital Plus: frames of 256 to 1536 samples, at least 32 kbit/s
    {AV_CODEC_ID_DTS, 6},   // DTS: 512 samples in 96 bytes at the least
};

const StreamedCodec* FindStreamed(AVCodecID id)
{
    for (const auto& codec : kStreamedCodecs)
        if (codec.id == id)
            return &codec;
    return nullptr;
}

// Block formats are sent in packets of whole blocks of about this size: big
// enough to keep per-packet work small, small enough that a corrupt block
// costs little (the decoder drops the rest of a packet it fails on).
constexpr size_t kPacketBytes = 4096;
// Parser input is copied in pieces of this size into padded storage.
constexpr size_t kParseBytes = 16384;
// Where a block format's frames per byte come from the byte rate rather
// than FFmpeg's block duration, upper bounds allow this factor.
constexpr double kEstimateMargin = 2.0;

} // namespace

std::unique_ptr<CodedDecoder> CodedDecoder::Open(const WaveDescription& source)
{
    const AVCodec* codec = avcodec_find_decoder(source.codec);
    if (!codec || source.kind != WaveDescription::Kind::Coded)
        return nullptr;
    const StreamedCodec* streamedCodec = FindStreamed(source.codec);
    bool streamed = streamedCodec != nullptr;
    if (!streamed && source.blockAlign == 0)
        return nullptr;

    std::unique_ptr<CodedDecoder> decoder(new CodedDecoder);
    decoder->blockAlign = source.blockAlign;
    decoder->rate = source.rate;
    AVCodecContext* context = decoder->context = avcodec_alloc_context3(codec);
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (!context || !decoder->packet || !decoder->frame)
        return nullptr;
    context->sample_rate = source.rate;
    if (!source.channelMask || av_channel_layout_from_mask(&context->ch_layout, source.channelMask) != 0)
        av_channel_layout_default(&context->ch_layout, source.channels);
    context->block_align = source.blockAlign;
    context->bit_rate = static_cast<int64_t>(source.avgBytesPerSec) * 8;
    context->bits_per_coded_sample = source.bitsPerSample;
    if (!source.extradata.empty()) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(source.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return nullptr;
        std::memcpy(context->extradata, source.extradata.data(), source.extradata.size());
        context->extradata_size = static_cast<int>(source.extradata.size());
    }
    if (avcodec_open2(context, codec, nullptr) < 0)
        return nullptr;
    if (streamed && !decoder->OpenParser())
        return nullptr;

    // Source frames per byte: FFmpeg knows the duration of a block of most
    // block formats; otherwise the record's byte rate tells.
    int perBlock = 0;
    if (!streamed) {
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        if (parameters && avcodec_parameters_from_context(parameters, context) >= 0)
            perBlock = av_get_audio_frame_duration2(parameters, source.blockAlign);
        avcodec_parameters_free(&parameters);
    }
    if (perBlock > 0)
        decoder->framesPerByte = static_cast<double>(perBlock) / source.blockAlign;
    else if (source.avgBytesPerSec > 0)
        decoder->framesPerByte = static_cast<double>(source.rate) / source.avgBytesPerSec;
    if (streamedCodec)
        decoder->mostFramesPerByte = streamedCodec->mostFramesPerByte;
    else
        decoder->mostFramesPerByte = perBlock > 0 ? decoder->framesPerByte : decoder->framesPerByte * kEstimateMargin;
    return decoder;
}

bool CodedDecoder::OpenParser()
{
    av_parser_close(parser);
    parser = av_parser_init(context->codec_id);
    if (!parserContext)
        parserContext = avcodec_alloc_context3(nullptr);
    if (!parser || !parserContext)
        return false;
    parserContext->codec_id = context->codec_id;
    return true;
}

CodedDecoder::~CodedDecoder()
{
    av_parser_close(parser);
    avcodec_free_context(&parserContext);
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&frame);
}

bool CodedDecoder::Decode(const uint8_t* data, size_t size, FrameSink& sink)
{
    if (Streamed())
        return Parse(data, size, sink);
    size_t perPacket = std::max<size_t>(1, kPacketBytes / static_cast<size_t>(blockAlign)) * static_cast<size_t>(blockAlign);
    while (size > 0) {
        size_t n = std::min(size, perPacket);
        if (!SendBytes(data, n, sink))
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool CodedDecoder::Parse(const uint8_t* data, size_t size, FrameSink& sink)
{
    while (size > 0) {
        size_t n = std::min(size, kParseBytes);
        staging.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(staging.data(), data, n);
        std::memset(staging.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        const uint8_t* p = staging.data();
        int left = static_cast<int>(n);
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(parser, parserContext, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0 || (used == 0 && outSize == 0))
                break;
            p += used;
            left -= used;
            if (outSize > 0 && !SendBytes(out, static_cast<size_t>(outSize), sink))
                return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool CodedDecoder::SendBytes(const uint8_t* data, size_t size, FrameSink& sink)
{
    // Not reference-counted: the decoder copies the bytes into padded storage.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(size);
    bool ok = Send(packet, sink);
    packet->data = nullptr;
    packet->size = 0;
    return ok;
}

bool CodedDecoder::Send(AVPacket* input, FrameSink& sink)
{
    // A packet the decoder refuses is skipped; frames it already gave count.
    avcodec_send_packet(context, input);
    for (;;) {
        int result = avcodec_receive_frame(context, frame);
        if (result < 0)
            return true; // EAGAIN, EOF, or a decoding error for the rest of the packet
        if (frame->sample_rate == 0)
            frame->sample_rate = context->sample_rate;
        bool ok = sink.Take(*frame);
        av_frame_unref(frame);
        if (!ok)
            return false;
    }
}

bool CodedDecoder::Drain(FrameSink& sink)
{
    if (parser) {
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, parserContext, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0 && !SendBytes(out, static_cast<size_t>(outSize), sink))
            return false;
        if (!OpenParser())
            return false;
    }
    // Decoders without delay hold nothing, and their state (GSM's filter
    // memory, for one) carries on.
    if (context->codec->capabilities & AV_CODEC_CAP_DELAY) {
        if (!Send(nullptr, sink))
            return false;
        avcodec_flush_buffers(context);
    }
    return true;
}

} // namespace acm
