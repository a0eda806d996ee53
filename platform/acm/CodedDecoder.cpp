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
// finds the frames in the byte stream, whatever nBlockAlign says.
const AVCodecID kStreamedCodecs[] = {
    AV_CODEC_ID_MP1,  // MPEG audio layer I
    AV_CODEC_ID_MP2,  // MPEG audio layer II (WAVE_FORMAT_MPEG, 0x50)
    AV_CODEC_ID_MP3,  // MPEG audio layer III (WAVE_FORMAT_MPEGLAYER3, 0x55)
    AV_CODEC_ID_AC3,  // Dolby Digital
    AV_CODEC_ID_EAC3, // Dolby Digital Plus
    AV_CODEC_ID_DTS,  // DTS
};

// Block formats are sent in packets of whole blocks of about this size: big
// enough to keep per-packet work small, small enough that a corrupt block
// costs little (the decoder drops the rest of a packet it fails on).
constexpr size_t kPacketBytes = 4096;
// Parser input is copied in pieces of this size into padded storage.
constexpr size_t kParseBytes = 16384;
// Where frames per byte come from the byte rate, a variable bitrate can beat
// it; upper bounds allow this factor.
constexpr double kEstimateMargin = 2.0;

bool IsStreamed(AVCodecID id) { return std::find(std::begin(kStreamedCodecs), std::end(kStreamedCodecs), id) != std::end(kStreamedCodecs); }

} // namespace

std::unique_ptr<CodedDecoder> CodedDecoder::Open(const WaveDescription& source)
{
    const AVCodec* codec = avcodec_find_decoder(source.codec);
    if (!codec || source.kind != WaveDescription::Kind::Coded)
        return nullptr;
    bool streamed = IsStreamed(source.codec);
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
    decoder->exactDuration = perBlock > 0;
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

double CodedDecoder::MostFramesPerByte() const
{
    return exactDuration ? framesPerByte : framesPerByte * kEstimateMargin;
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
