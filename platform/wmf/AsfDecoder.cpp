/*
 * Turns the audio streams of an ASF file into timed chunks of 16-bit PCM. Open loads the file and
 * sets up a decoder per usable stream, Restart sets the bounds of a run, and Next is then called
 * until it gives S_FALSE. Next hands out what is pending and otherwise reads a packet, which
 * passes through the decoder and the resampler into its stream's store. A run always reads from
 * the start of the file and drops the frames before its start time, so a second run loads the file
 * again.
 */
#include "wmf/AsfDecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "acm/FfmpegLog.h"
#include "wmf/FileIo.h"
#include "wmf/FfmpegSupport.h"

namespace wmf {

namespace {

// Frames per delivered sample: about 0.1 s at 44100 Hz.
constexpr uint64_t kChunkFrames = 4096;
// A file whose packets keep failing to parse ends after this many in a row.
constexpr int kMostBadReads = 64;

} // namespace

// The decoder, resampler and PCM store of one audio output. The pending bytes lie between
// pendingStart and pendingEnd; new PCM is written behind them through Room and then Commit, and
// leaves at the front through Consume.
struct AsfDecoder::Stream {
    int index = 0;     // in the format context
    DWORD output = 0;  // reader output number
    DWORD rate = 0;    // delivered
    WORD channels = 0; // delivered
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    int swrFormat = -1; // what swr was set up for
    int swrRate = 0;
    AVChannelLayout swrLayout{};
    // Converted PCM, delivered up to pendingStart, valid up to pendingEnd;
    // the store only grows (so that it is zero-filled once, not per frame).
    std::vector<BYTE> store;
    size_t pendingStart = 0;
    size_t pendingEnd = 0;
    // A chunk points into the store, so its bytes stay pending while the caller reads them;
    // consuming them at once would let Room overwrite them.
    size_t lent = 0;           // bytes of the last chunk, consumed at the next call
    QWORD start = 0;           // of the run, 100-ns units
    uint64_t skip = 0;         // frames still to drop before the start
    uint64_t delivered = 0;    // frames delivered in this run
    uint64_t limit = 0;        // frames of the run, 0 for no limit
    bool full = false;         // the limit is reached

    // Two bytes per 16-bit sample: a stereo frame is 4 bytes.
    size_t FrameBytes() const { return static_cast<size_t>(channels) * 2; }
    size_t PendingBytes() const { return pendingEnd - pendingStart; }
    BYTE* Pending() { return store.data() + pendingStart; }
    // Room for `bytes` behind the pending ones: the pending bytes move to
    // the front first, the store grows only when that is not enough.
    BYTE* Room(size_t bytes)
    {
        // With a store of 16384 bytes and 12000 to 16000 pending, a request for 2000 finds 384
        // behind them; moving the 4000 pending bytes to the front leaves 12384 and no growth is
        // needed. Either step can invalidate pointers taken from the store earlier.
        if (store.size() - pendingEnd < bytes && pendingStart > 0) {
            std::memmove(store.data(), Pending(), PendingBytes());
            pendingEnd -= pendingStart;
            pendingStart = 0;
        }
        if (store.size() - pendingEnd < bytes)
            store.resize(pendingEnd + bytes);
        return store.data() + pendingEnd;
    }
    void Commit(size_t bytes) { pendingEnd += bytes; }
    // Drops `bytes` of the pending ones from `offset` on.
    void Drop(size_t offset, size_t bytes)
    {
        BYTE* at = Pending() + offset;
        std::memmove(at, at + bytes, PendingBytes() - offset - bytes);
        pendingEnd -= bytes;
    }
    // Keeps only the first `bytes` pending bytes.
    void Keep(size_t bytes) { pendingEnd = pendingStart + bytes; }
    void Clear() { pendingStart = pendingEnd = lent = 0; }
    // Hands the first `bytes` pending bytes on.
    void Consume(size_t bytes)
    {
        pendingStart += bytes;
        // An emptied store starts again at the front, which spares Room a move.
        if (pendingStart == pendingEnd)
            pendingStart = pendingEnd = 0;
    }
    ~Stream()
    {
        // These calls accept null pointers and an empty layout, so a stream whose setup stopped
        // halfway can be destroyed too.
        avcodec_free_context(&codec);
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
    }
};

AsfDecoder::AsfDecoder() = default;

AsfDecoder::~AsfDecoder()
{
    // The packet and the frame outlive Unload because Open allocates them once and each later Load
    // uses them again.
    Unload();
    av_packet_free(&packet);
    av_frame_free(&frame);
}

void AsfDecoder::Unload()
{
    streams.clear();
    // The format context reads through the io object and does not own it, so it has to be closed
    // before that object goes.
    avformat_close_input(&format);
    io.reset();
}

HRESULT AsfDecoder::Open(const std::u16string& file)
{
    acm::SilenceFfmpegLog();
    // Kept because Load opens the file by this path again for a later run.
    path = file;
    if (!packet)
        packet = av_packet_alloc();
    if (!frame)
        frame = av_frame_alloc();
    if (!packet || !frame)
        return E_OUTOFMEMORY;
    HRESULT hr = Load();
    if (FAILED(hr))
        Unload();
    return hr;
}

void AsfDecoder::SetOutputFormat(DWORD output, DWORD rate, WORD channels)
{
    // New entries are 0, which Load takes as "use the stream's own value". The requests are not
    // cleared by Load, so they hold for later runs as well.
    if (output >= rates.size()) {
        rates.resize(output + 1, 0);
        channelCounts.resize(output + 1, 0);
    }
    rates[output] = rate;
    channelCounts[output] = channels;
    // The decoders are set up again when the format is not the loaded one.
    const WAVEFORMATEX* loaded = output < outputs.size() ? outputs[output].type.Wave() : nullptr;
    // Clearing the flag makes the next Restart load again, and Load builds the streams with the
    // new rate and channels.
    if (loaded && (loaded->nSamplesPerSec != rate || loaded->nChannels != channels))
        fresh = false;
}

HRESULT AsfDecoder::Load()
{
    Unload();
    fresh = false;
    io = std::make_unique<FileIo>();
    HRESULT hr = io->OpenForReading(path);
    if (FAILED(hr))
        return hr;
    format = avformat_alloc_context();
    if (!format)
        return E_OUTOFMEMORY;
    format->pb = io->Context();
    // Tells libavformat that the caller supplied the I/O context, so closing the format leaves it
    // alone.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    QWORD playDuration = HeaderAttributes::PlayDuration(io->Context());
    // Only ASF: a file of another kind is no Windows Media file.
    if (avformat_open_input(&format, nullptr, av_find_input_format("asf"), nullptr) < 0)
        return io->Failed() ? NS_E_FILE_READ : NS_E_INVALID_DATA;

    header = HeaderAttributes::Of(*format, playDuration);
    outputs.clear();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        // Packets of every stream are discarded at first; the ones with a working decoder are
        // switched on again below.
        stream->discard = AVDISCARD_ALL;
        ReaderOutput output;
        // Outputs are numbered by what has been listed so far, not by stream index: a picture, an
        // audio and a video stream give audio output 0 and video output 1.
        DWORD number = static_cast<DWORD>(outputs.size());
        // A cover picture (WM/Picture) is a header attribute, no output.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            output.type = MediaType::Empty(WMMEDIATYPE_Video);
            outputs.push_back(std::move(output));
            continue;
        }
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        output.audio = true;
        output.formatTag = static_cast<WORD>(parameters->codec_tag);
        int rate = std::max(parameters->sample_rate, 0);
        int channels = std::max(parameters->ch_layout.nb_channels, 0);
        // A request other than 0 wins over the file's value. Without one, the channels are capped
        // at two, so a 5.1 stream is delivered as stereo.
        auto outRate = number < rates.size() && rates[number] ? rates[number] : static_cast<DWORD>(rate);
        auto outChannels = number < channelCounts.size() && channelCounts[number]
                               ? channelCounts[number]
                               : static_cast<WORD>(std::min(channels, 2));
        output.type = MediaType::Pcm(outRate, outChannels, 16);
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        // An output that cannot be decoded is still listed, with its reason, so the numbering does
        // not depend on the installed codecs.
        if (rate == 0 || channels == 0)
            output.decodable = NS_E_INVALID_DATA;
        else if (!decoder)
            output.decodable = NS_E_AUDIO_CODEC_NOT_INSTALLED;
        else {
            auto decoded = std::make_unique<Stream>();
            decoded->index = static_cast<int>(i);
            decoded->output = number;
            decoded->rate = outRate;
            decoded->channels = outChannels;
            decoded->codec = avcodec_alloc_context3(decoder);
            if (!decoded->codec)
                return E_OUTOFMEMORY;
            decoded->codec->thread_count = 1;
            if (avcodec_parameters_to_context(decoded->codec, parameters) < 0 ||
                avcodec_open2(decoded->codec, decoder, nullptr) < 0)
                output.decodable = NS_E_AUDIO_CODEC_ERROR;
            else {
                stream->discard = AVDISCARD_DEFAULT;
                streams.push_back(std::move(decoded));
            }
        }
        outputs.push_back(std::move(output));
    }
    if (outputs.empty())
        return NS_E_INVALID_DATA;
    fresh = true;
    return S_OK;
}

HRESULT AsfDecoder::Restart(QWORD start, QWORD duration)
{
    if (!fresh) {
        // A second run reads the file again from its start.
        HRESULT hr = Load();
        if (FAILED(hr))
            return hr;
    }
    // Cleared before any packet is read, since the next run can no longer use this load.
    fresh = false;
    ended = false;
    badReads = 0;
    failure = S_OK;
    // Without an audio output the loop finds nothing and the run starts with no streams; Next then
    // ends it at once, as all_of is true for an empty list.
    if (streams.empty())
        for (const ReaderOutput& output : outputs)
            if (output.audio)
                return output.decodable;
    for (auto& stream : streams) {
        stream->Clear();
        stream->start = start;
        // In frames at the delivered rate: a start of 15000000 (1.5 s) at 44100 Hz skips 66150
        // frames.
        stream->skip = ScaleTime(start, stream->rate, 10000000);
        stream->delivered = 0;
        // A duration shorter than one frame still gives a limit of 1, because 0 would mean no
        // limit.
        stream->limit = duration ? std::max<uint64_t>(ScaleTime(duration, stream->rate, 10000000), 1) : 0;
        stream->full = false;
    }
    return S_OK;
}

HRESULT AsfDecoder::Next(DecodedChunk& chunk)
{
    // The previous chunk is given up here, before anything can write to the store again.
    for (auto& stream : streams) {
        stream->Consume(stream->lent);
        stream->lent = 0;
    }
    for (;;) {
        if (FAILED(failure))
            return failure;
        // Pending PCM goes out before more is read, which keeps the stores small. The streams are
        // asked in list order, so chunks of different outputs need not come in time order.
        for (auto& stream : streams)
            if (Emit(*stream, ended, chunk))
                return S_OK;
        if (ended)
            return S_FALSE;
        // With every stream at its limit the rest of the file is not read.
        if (std::all_of(streams.begin(), streams.end(), [](const auto& stream) { return stream->full; })) {
            ended = true;
            continue;
        }
        HRESULT hr = ReadPacket();
        if (FAILED(hr))
            return hr;
    }
}

HRESULT AsfDecoder::ReadPacket()
{
    int result = av_read_frame(format, packet);
    if (result < 0) {
        if (io->Failed())
            return NS_E_FILE_READ;
        // A failed read that is not the end is tried again by the loop in Next. The 65th failure
        // in a row ends the run as if the file ended there, and one good packet resets the count.
        if (result == AVERROR_EOF || avio_feof(format->pb) || ++badReads > kMostBadReads) {
            // The end: what the decoders and resamplers still hold comes out.
            for (auto& stream : streams) {
                // The order matters: draining the decoder can still feed frames to the resampler,
                // so the resampler is drained second.
                Decode(*stream, nullptr);
                Convert(*stream, nullptr);
            }
            ended = true;
        }
        return S_OK;
    }
    badReads = 0;
    for (auto& stream : streams)
        if (stream->index == packet->stream_index && !stream->full)
            Decode(*stream, packet);
    av_packet_unref(packet);
    return S_OK;
}

void AsfDecoder::Decode(Stream& stream, const AVPacket* input)
{
    // A packet the decoder refuses is skipped; the next may decode.
    if (avcodec_send_packet(stream.codec, input) < 0 && input)
        return;
    // Taking every ready frame now leaves the decoder able to accept the next packet. The loop
    // stops when it wants more input, is drained or fails.
    while (avcodec_receive_frame(stream.codec, frame) >= 0) {
        Convert(stream, frame);
        av_frame_unref(frame);
    }
}

void AsfDecoder::Convert(Stream& stream, const AVFrame* input)
{
    if (input) {
        // The resampler is set up from the decoded frames themselves and is kept while format,
        // rate and layout stay the same; a change in mid-stream builds a new one.
        bool same = stream.swr && stream.swrFormat == input->format && stream.swrRate == input->sample_rate &&
                    av_channel_layout_compare(&stream.swrLayout, &input->ch_layout) == 0;
        if (!same) {
            swr_free(&stream.swr);
            av_channel_layout_uninit(&stream.swrLayout);
            HRESULT hr = OpenResampler(&stream.swr, input->ch_layout, static_cast<AVSampleFormat>(input->format),
                                       input->sample_rate, stream.channels, AV_SAMPLE_FMT_S16, stream.rate);
            if (FAILED(hr)) {
                // Convert returns nothing, so the error is kept here and Next reports it on each
                // call until a Restart.
                failure = hr;
                return;
            }
            av_channel_layout_copy(&stream.swrLayout, &input->ch_layout);
            stream.swrFormat = input->format;
            stream.swrRate = input->sample_rate;
        }
    } else if (!stream.swr)
        return;
    int inFrames = input ? input->nb_samples : 0;
    // An upper bound that includes what the resampler still holds; the count really written comes
    // from swr_convert.
    int room = swr_get_out_samples(stream.swr, inFrames);
    if (room <= 0)
        return;
    size_t frameBytes = stream.FrameBytes();
    uint8_t* out = stream.Room(static_cast<size_t>(room) * frameBytes);
    // Marks where the new PCM begins, so that the skip below drops from the new frames and not
    // from earlier ones.
    size_t old = stream.PendingBytes();
    int got = swr_convert(stream.swr, &out, room, input ? const_cast<const uint8_t**>(input->extended_data) : nullptr,
                          inFrames);
    // A failed conversion counts as no frames.
    auto frames = static_cast<uint64_t>(std::max(got, 0));
    stream.Commit(frames * frameBytes);
    // A skip can span several calls: with 5000 to skip and 2048 frames each time, two calls drop
    // everything and the third drops 904 and keeps 1144.
    if (stream.skip > 0) {
        uint64_t drop = std::min(stream.skip, frames);
        stream.Drop(old, drop * frameBytes);
        stream.skip -= drop;
    }
    if (stream.limit > 0) {
        // The sum is right only while no chunk is lent, since lent frames are counted in both
        // terms; Next consumes them before it reads. With a limit of 10000, 8192 delivered and
        // 2048 pending, 1808 are kept.
        uint64_t have = stream.delivered + stream.PendingBytes() / frameBytes;
        if (have >= stream.limit) {
            stream.Keep((stream.limit - stream.delivered) * frameBytes);
            stream.full = true;
        }
    }
}

bool AsfDecoder::Emit(Stream& stream, bool final, DecodedChunk& chunk)
{
    size_t frameBytes = stream.FrameBytes();
    size_t chunkBytes = kChunkFrames * frameBytes;
    size_t size = stream.PendingBytes();
    // Less than a full chunk waits for more PCM, unless none will come because the file has ended
    // or the limit is reached.
    if (size == 0 || (size < chunkBytes && !final && !stream.full))
        return false;
    size_t bytes = std::min(size, chunkBytes);
    uint64_t frames = bytes / frameBytes;
    chunk.output = stream.output;
    // Times are computed from the frame total of the run, so rounding does not add up. The
    // duration is the distance to the next chunk's time, so chunks join without gap or overlap.
    chunk.time = stream.start + ScaleTime(stream.delivered, 10000000, stream.rate);
    chunk.duration = stream.start + ScaleTime(stream.delivered + frames, 10000000, stream.rate) - chunk.time;
    chunk.bytes = stream.Pending();
    chunk.length = bytes;
    stream.lent = bytes;
    stream.delivered += frames;
    return true;
}

} // namespace wmf
