/*
 * Encodes PCM samples to WMA and writes them to an ASF file. Begin opens the encoder, the muxer
 * and the file; SetInput may then change the PCM format until the first Write, which sets up the
 * resampler from it. Each Write passes through the resampler into a FIFO, which is cut into
 * encoder frames whose packets go to the muxer. End drains these stages in the same order, writes
 * the trailer and frees everything. Errors stored in failure stop later writes, while End still
 * closes the file.
 */
#include "wmf/AsfEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "acm/FfmpegLog.h"
#include "acm/WmaFormatList.h"
#include "wmf/FfmpegSupport.h"
#include "wmf/MediaType.h"
#include "wmf/Wmf.h"

namespace wmf {

namespace {

// Input frames converted at once, so a large sample needs little memory.
constexpr size_t kSliceFrames = 8192;
// The longest gap between samples that is filled with silence: one hour.
constexpr QWORD kLongestGap = 3600ull * 10000000ull;

} // namespace

AsfEncoder::~AsfEncoder() { Free(); }

// Leaves every pointer null, so the destructor can run it again after End.
void AsfEncoder::Free()
{
    avcodec_free_context(&encoder);
    swr_free(&swr);
    if (fifo) {
        av_audio_fifo_free(fifo);
        fifo = nullptr;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (muxer) {
        muxer->pb = nullptr; // the FileIo's
        // The muxer owns its streams, so the stream pointer dies with it.
        avformat_free_context(muxer);
        muxer = nullptr;
        stream = nullptr;
    }
    io.Close();
}

// On success the caller owns the context; on failure nothing is left allocated and the output
// pointer is untouched.
HRESULT AsfEncoder::OpenEncoder(const WAVEFORMATEX& codec, AVCodecContext** out)
{
    acm::SilenceFfmpegLog();
    const AVCodec* wmav2 = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!wmav2)
        return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    if (codec.nChannels < 1 || codec.nChannels > 2 || codec.nSamplesPerSec == 0 || codec.nSamplesPerSec > 384000 ||
        codec.nAvgBytesPerSec == 0 || codec.nBlockAlign == 0)
        return NS_E_INVALID_OUTPUT_FORMAT;
    AVCodecContext* context = avcodec_alloc_context3(wmav2);
    if (!context)
        return E_OUTOFMEMORY;
    context->sample_rate = static_cast<int>(codec.nSamplesPerSec);
    av_channel_layout_default(&context->ch_layout, codec.nChannels);
    // From bytes to bits per second: 16000 becomes 128000.
    context->bit_rate = static_cast<int64_t>(codec.nAvgBytesPerSec) * 8;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->time_base = AVRational{1, context->sample_rate};
    context->thread_count = 1;
    // The encoder works out its own block size when it opens. A different one from the size asked
    // for is refused, since the file would not have the format the caller named. The frame size
    // must be positive because EncodeBuffered cuts the FIFO by it.
    if (avcodec_open2(context, wmav2, nullptr) < 0 || context->block_align != codec.nBlockAlign ||
        context->frame_size <= 0) {
        avcodec_free_context(&context);
        return NS_E_INVALID_OUTPUT_FORMAT;
    }
    *out = context;
    return S_OK;
}

HRESULT AsfEncoder::Supports(const WAVEFORMATEX& codec)
{
    if (codec.wFormatTag != WAVE_FORMAT_WMAUDIO2)
        return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    // The format-specific bytes are read directly behind the record, so a caller that sets cbSize
    // must have that many bytes there. With cbSize 0 they are not compared.
    const BYTE* extra = reinterpret_cast<const BYTE*>(&codec) + sizeof(WAVEFORMATEX);
    for (const AcmFormatRecord& record : AcmWmaFormats()) {
        const WAVEFORMATEX& listed = record.Format();
        if (listed.nChannels == codec.nChannels && listed.nSamplesPerSec == codec.nSamplesPerSec &&
            listed.nAvgBytesPerSec == codec.nAvgBytesPerSec && listed.nBlockAlign == codec.nBlockAlign &&
            (codec.cbSize == 0 ||
             (codec.cbSize == record.ExtraSize() && std::memcmp(extra, record.Extra(), codec.cbSize) == 0)))
            return S_OK;
    }
    return NS_E_INVALID_OUTPUT_FORMAT;
}

HRESULT AsfEncoder::Begin(const std::u16string& path, const WAVEFORMATEX& codec)
{
    HRESULT hr = OpenEncoder(codec, &encoder);
    if (FAILED(hr))
        return hr;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, codec.nChannels, encoder->frame_size * 2);
    if (!frame || !packet || !fifo || avformat_alloc_output_context2(&muxer, nullptr, "asf", nullptr) < 0)
        return E_OUTOFMEMORY;
    // The muxer would add its own "encoder" attribute (WM/EncodingSettings);
    // the file carries none.
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    stream = avformat_new_stream(muxer, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
        return E_OUTOFMEMORY;
    // The file states the profile's byte rate, as the format names it (the
    // encoder reports its rate after rounding the block size down).
    stream->codecpar->bit_rate = static_cast<int64_t>(codec.nAvgBytesPerSec) * 8;
    stream->codecpar->bits_per_coded_sample = codec.wBitsPerSample;
    // Only a proposal: writing the header may replace it with the muxer's own time base, which is
    // why Send rescales each packet.
    stream->time_base = encoder->time_base;
    // The file is created last, so a format the encoder refuses does not touch the path.
    hr = io.Create(path);
    if (FAILED(hr))
        return hr;
    muxer->pb = io.Context();
    if (avformat_write_header(muxer, nullptr) < 0)
        return failure = io.Failed() ? NS_E_FILE_WRITE : NS_E_AUDIO_CODEC_ERROR;
    // The input format unless SetInput names another: 16-bit PCM at the codec's own rate and
    // channels.
    input = PcmFormat(codec.nSamplesPerSec, codec.nChannels, 16);
    return S_OK;
}

void AsfEncoder::SetInput(const WAVEFORMATEX& pcm) { input = pcm; }

// Runs at the first Write, when both the input format and the time of the first sample are known.
HRESULT AsfEncoder::StartInput(QWORD time)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, input.nChannels);
    HRESULT hr = OpenResampler(&swr, layout, input.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
                               static_cast<int>(input.nSamplesPerSec), encoder->ch_layout.nb_channels,
                               AV_SAMPLE_FMT_FLTP, encoder->sample_rate);
    av_channel_layout_uninit(&layout);
    if (FAILED(hr))
        return NS_E_INVALID_INPUT_FORMAT;
    inputStarted = true;
    firstTime = time;
    inputFrames = 0;
    // FFmpeg's WMA decoder gives out nothing for the first frame it reads:
    // the encoder's padding goes first as silence, so that a decoder's
    // output starts with the first sample written.
    int priming = encoder->initial_padding;
    // The first pts lies before the start by the padding, so the first real sample gets its own
    // time: at time 0 with a padding of 2048 the count starts at -2048. The cap leaves room for
    // later frames to be added without overflow.
    nextPts = static_cast<int64_t>(std::min<uint64_t>(ScaleTime(time, encoder->sample_rate, 10000000), INT64_MAX / 2)) -
              priming;
    // The silence goes straight into the FIFO at the encoder's rate. It is not counted in
    // inputFrames, so FillGap does not take it for input.
    if (priming > 0) {
        uint8_t** silence = nullptr;
        if (av_samples_alloc_array_and_samples(&silence, nullptr, encoder->ch_layout.nb_channels, priming,
                                               AV_SAMPLE_FMT_FLTP, 0) < 0)
            return failure = E_OUTOFMEMORY;
        av_samples_set_silence(silence, 0, priming, encoder->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
        int stored = av_audio_fifo_write(fifo, reinterpret_cast<void**>(silence), priming);
        av_freep(&silence[0]);
        av_freep(&silence);
        if (stored < priming)
            return failure = E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AsfEncoder::Write(const BYTE* data, size_t bytes, QWORD time)
{
    if (FAILED(failure))
        return failure;
    if (!inputStarted) {
        HRESULT hr = StartInput(time);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = FillGap(time);
    if (FAILED(hr))
        return hr;
    size_t frameBytes = input.nBlockAlign;
    // Complete the frame left over from the last sample.
    if (!partial.empty()) {
        // Samples may end inside a frame. With 4-byte frames, a sample of 10 bytes leaves 2
        // behind, and the next one gives its first 2 bytes to complete that frame.
        size_t take = std::min(frameBytes - partial.size(), bytes);
        partial.insert(partial.end(), data, data + take);
        data += take;
        bytes -= take;
        // Still not a whole frame: the bytes wait for the next sample.
        if (partial.size() < frameBytes)
            return S_OK;
        hr = Convert(partial.data(), 1);
        partial.clear();
        if (FAILED(hr))
            return hr;
    }
    size_t frames = bytes / frameBytes;
    for (size_t done = 0; done < frames;) {
        size_t count = std::min(kSliceFrames, frames - done);
        hr = Convert(data + done * frameBytes, count);
        if (FAILED(hr))
            return hr;
        done += count;
    }
    // Keeps the 0 to frameBytes - 1 bytes that are left; with none left, partial becomes empty.
    partial.assign(data + frames * frameBytes, data + bytes);
    return S_OK;
}

HRESULT AsfEncoder::FillGap(QWORD time)
{
    // Where the input should have got to, counted from all frames so far, silence included, so
    // rounding does not add up. After 44100 frames at 44100 Hz from time 0 this is 10000000; a
    // sample at 15000000 then gets 22050 frames of silence before it. A sample that comes early is
    // simply appended.
    QWORD expected = firstTime + ScaleTime(inputFrames, 10000000, input.nSamplesPerSec);
    if (time <= expected)
        return S_OK;
    // This error is not stored in failure, so a later sample with a usable time can still be
    // written.
    if (time - expected > kLongestGap)
        return E_INVALIDARG;
    uint64_t frames = ScaleTime(time - expected, input.nSamplesPerSec, 10000000);
    // 8-bit PCM is unsigned: silence is 128.
    std::vector<BYTE> silence(std::min<uint64_t>(frames, kSliceFrames) * input.nBlockAlign,
                              input.wBitsPerSample == 8 ? 0x80 : 0);
    while (frames > 0) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(frames, kSliceFrames));
        HRESULT hr = Convert(silence.data(), count);
        if (FAILED(hr))
            return hr;
        frames -= count;
    }
    return S_OK;
}

// Resamples the frames into the FIFO and encodes each whole frame it then holds. A count of 0
// passes a null input, which makes the resampler give out what it holds back.
HRESULT AsfEncoder::Convert(const BYTE* frames, size_t count)
{
    int room = swr_get_out_samples(swr, static_cast<int>(count));
    if (room > 0) {
        uint8_t** converted = nullptr;
        if (av_samples_alloc_array_and_samples(&converted, nullptr, encoder->ch_layout.nb_channels, room,
                                               AV_SAMPLE_FMT_FLTP, 0) < 0)
            return E_OUTOFMEMORY;
        const uint8_t* in = frames;
        int got = swr_convert(swr, converted, room, count ? &in : nullptr, static_cast<int>(count));
        int stored = got > 0 ? av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), got) : 0;
        // The samples of all channels are one allocation, freed through the first plane; the array
        // of plane pointers is a second one.
        av_freep(&converted[0]);
        av_freep(&converted);
        if (got < 0 || stored < got)
            return failure = got < 0 ? NS_E_AUDIO_CODEC_ERROR : E_OUTOFMEMORY;
    }
    // Counted at the input rate, because FillGap compares it with input times.
    inputFrames += count;
    return EncodeBuffered(false);
}

HRESULT AsfEncoder::EncodeBuffered(bool last)
{
    const int frameSize = encoder->frame_size;
    // Normally a remainder shorter than a frame stays for the next call; with last set it is
    // encoded too, and EncodeFrame fills it up.
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
        HRESULT hr = EncodeFrame(std::min(av_audio_fifo_size(fifo), frameSize));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT AsfEncoder::EncodeFrame(int take, bool timed)
{
    // Every frame is whole: what the FIFO lacks is silence.
    const int frameSize = encoder->frame_size;
    frame->nb_samples = frameSize;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = encoder->sample_rate;
    // Each frame gets a new buffer, since the encoder may keep a reference to the previous one
    // after it was sent.
    if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
        return failure = E_OUTOFMEMORY;
    if (take > 0)
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), take);
    if (take < frameSize)
        av_samples_set_silence(frame->data, take, frameSize - take, frame->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
    frame->pts = nextPts;
    // Moves on by a whole frame even when part of it is silence, so the timestamps stay evenly
    // spaced.
    nextPts += frameSize;
    HRESULT hr = Send(frame, timed);
    av_frame_unref(frame);
    return hr;
}

HRESULT AsfEncoder::Send(AVFrame* input, bool timed)
{
    // A null frame tells the encoder that the input is over; the loop below then runs until
    // AVERROR_EOF instead of stopping when more input is wanted.
    if (avcodec_send_frame(encoder, input) < 0)
        return failure = NS_E_AUDIO_CODEC_ERROR;
    for (;;) {
        int result = avcodec_receive_packet(encoder, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return S_OK;
        if (result < 0)
            return failure = NS_E_AUDIO_CODEC_ERROR;
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        // The least the muxer keeps: it takes 0 for unknown and fills in
        // the frame's length.
        if (!timed)
            packet->duration = 1;
        result = av_interleaved_write_frame(muxer, packet);
        av_packet_unref(packet);
        // The io object is asked as well, so a write error it has recorded counts even when the
        // muxer reports success.
        if (result < 0 || io.Failed())
            return failure = NS_E_FILE_WRITE;
    }
}

HRESULT AsfEncoder::Flush()
{
    if (FAILED(failure))
        return failure;
    // Only whole frames are encoded here. Padding the remainder would put silence into the middle
    // of the stream, so it stays in the FIFO.
    HRESULT hr = EncodeBuffered(false);
    if (FAILED(hr))
        return hr;
    // A null packet empties the muxer's interleaving queue; only then is there something for
    // avio_flush to pass on to the file.
    if (av_interleaved_write_frame(muxer, nullptr) < 0)
        return failure = NS_E_FILE_WRITE;
    avio_flush(muxer->pb);
    if (io.Failed())
        return failure = NS_E_FILE_WRITE;
    return S_OK;
}

HRESULT AsfEncoder::End()
{
    HRESULT hr = failure;
    // Without any input there is no resampler to drain, and the file gets just its header and
    // trailer.
    if (SUCCEEDED(hr) && inputStarted) {
        // What the resampler holds back, then the last, partial frame.
        hr = Convert(nullptr, 0);
        if (SUCCEEDED(hr))
            hr = EncodeBuffered(true);
        // A decoder completes a frame only with the overlap of the next one:
        // a frame of silence after the last lets its samples come out whole.
        // Decoders give out one frame fewer than the packets: without time
        // of its own, the play time stays what they give out.
        if (SUCCEEDED(hr))
            hr = EncodeFrame(0, false);
    }
    // Draining comes after the last frame, because the encoder accepts no more input once it has
    // been told of the end.
    if (SUCCEEDED(hr))
        hr = Send(nullptr);
    if (SUCCEEDED(hr) && av_write_trailer(muxer) < 0)
        hr = NS_E_FILE_WRITE;
    // Detached first, so that the muxer does not keep a pointer to a context that Close ends.
    muxer->pb = nullptr;
    HRESULT closed = io.Close();
    // The earliest error is the one returned; a failure to close shows only when all before it
    // went well.
    if (SUCCEEDED(hr))
        hr = closed;
    Free();
    return hr;
}

} // namespace wmf
