#include "LameStream.h"

#include "LameSettings.h"

namespace lame_enc {

namespace {

// libmp3lame's results of its encode and flush calls.
constexpr int kLameBufferTooSmall = -1;

BE_ERR EncoderResult(int result, DWORD* outBytes)
{
    if (result >= 0) {
        *outBytes = static_cast<DWORD>(result);
        return BE_ERR_SUCCESS;
    }
    return result == kLameBufferTooSmall ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

} // namespace

LameStream::~LameStream()
{
    if (encoder)
        lame_close(encoder);
}

BE_ERR LameStream::Open(const BE_CONFIG& config, std::unique_ptr<LameStream>* stream)
{
    stream->reset();
    BE_ERR result = LameSettings::Check(config);
    if (result != BE_ERR_SUCCESS)
        return result;

    std::unique_ptr<LameStream> opened(new LameStream);
    opened->encoder = LameSettings::Open(config, LameSettings::Analysis::ReplayGain, &result);
    if (!opened->encoder)
        return result;

    opened->channels = BeInputChannels(config);
    opened->tagAsked = config.bWriteVBRHeader != FALSE;
    // 1152 samples per channel in an MPEG-1 frame, 576 in MPEG-2 and 2.5.
    opened->samplesPerChunk = static_cast<DWORD>(lame_get_framesize(opened->encoder) * opened->channels);
    // libmp3lame's worst case for a call is 1.25 bytes per sample and
    // channel plus 7200; counting all channels' samples leaves a margin, and
    // the same area holds the flush.
    opened->minOutputBytes = opened->samplesPerChunk * 5 / 4 + 7200;
    *stream = std::move(opened);
    return BE_ERR_SUCCESS;
}

BE_ERR LameStream::Encode(DWORD count, const int16_t* samples, BYTE* out, DWORD* outBytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (flushed || !out || (count > 0 && !samples) || count > samplesPerChunk || count % channels != 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (count == 0)
        return BE_ERR_SUCCESS;
    int frames = static_cast<int>(count) / channels;
    int capacity = static_cast<int>(minOutputBytes);
    int result;
    if (channels == 1) {
        result = lame_encode_buffer(encoder, samples, samples, frames, out, capacity);
    } else {
        // libmp3lame only reads the samples; its prototype lacks the const.
        result = lame_encode_buffer_interleaved(encoder, const_cast<short*>(samples), frames, out, capacity);
    }
    return EncoderResult(result, outBytes);
}

BE_ERR LameStream::Flush(BYTE* out, DWORD* outBytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (flushed || !out)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    flushed = true;
    BE_ERR result = EncoderResult(lame_encode_flush(encoder, out, static_cast<int>(minOutputBytes)), outBytes);
    if (result != BE_ERR_SUCCESS)
        return result;
    // The tag frame is complete only once the last frame is out. It is as
    // long as one frame of the stream: at most 1441 bytes for Layer III.
    tagFrame.resize(2880);
    size_t size = lame_get_lametag_frame(encoder, tagFrame.data(), tagFrame.size());
    tagFrame.resize(size <= tagFrame.size() ? size : 0);
    return BE_ERR_SUCCESS;
}

std::vector<BYTE> LameStream::TagFrame()
{
    std::lock_guard<std::mutex> guard(lock);
    return tagFrame;
}

bool LameStream::TagFrameDeclined()
{
    std::lock_guard<std::mutex> guard(lock);
    // libmp3lame gives a tag frame whenever it wrote its placeholder.
    return flushed && tagAsked && tagFrame.empty() && lame_get_lametag_frame(encoder, nullptr, 0) == 0;
}

} // namespace lame_enc
