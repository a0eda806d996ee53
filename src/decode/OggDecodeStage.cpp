#include "decode/OggDecodeStage.h"

#include <algorithm>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/CodecLibraries.h"
#include "core/Failure.h"
#include "core/VorbisChannelOrder.h"

namespace sonomill {

namespace {

constexpr uint32_t kBlockBytes = 4096;          // bytes read per block, straight into libogg's buffer
constexpr uint32_t kSamplesPerConversion = 4096; // samples (all channels) converted per step
constexpr uint32_t kBitsPerByteTimesMs = 8000;   // bytes x 8000 / (bits/s) = milliseconds
constexpr int kFurtherHeaderPackets = 2;         // comment and setup, after the identification header

} // namespace

OggDecodeStage::~OggDecodeStage()
{
    file.reset();
    if (streamReady)
        ogg_stream_clear(&stream);
    if (decoderReady) {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&decoder);
    }
    if (streamReady) {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    if (syncReady)
        ogg_sync_clear(&sync);
}

int32_t OggDecodeStage::Fail(const char* what)
{
    ReportStageFailure(Component::OggDecoder, what, sourcePath);
    return -1;
}

int32_t OggDecodeStage::Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t, DualString source, DualString,
                            uint32_t nextChunkArgument, Stage* nextStage, uint32_t)
{
    ResetFlags();
    audioBytes = 0;
    sourcePath = std::move(source);
    // Only a counter: ReadChunk advances its length by the bytes read (they
    // go into the sync state), Process consumes all of it. So Deliver calls
    // Process once per full block, and once for a final shorter one.
    StreamBuffer counter;

    file = std::make_unique<FileHandle>(sourcePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file->IsOpen())
        return Fail("cannot open");
    // The probe's record carries the average bitrate of the audio pages.
    sourceBitsPerSecond = inFormat ? inFormat->nAvgBytesPerSec : 0;

    const auto* requested = static_cast<const WAVEFORMATEX*>(outFormat);
    if (!requested)
        return Fail("no PCM format given for");
    pcmFormat = WAVEFORMATEX{};
    pcmFormat.wFormatTag = WAVE_FORMAT_PCM;
    pcmFormat.nChannels = requested->nChannels;
    pcmFormat.nSamplesPerSec = requested->nSamplesPerSec;
    pcmFormat.wBitsPerSample = 16;
    pcmFormat.nBlockAlign = static_cast<WORD>(2 * pcmFormat.nChannels);
    pcmFormat.nAvgBytesPerSec = pcmFormat.nBlockAlign * pcmFormat.nSamplesPerSec;

    if (const std::string& problem = CodecProblem({CodecLibrary::ogg, CodecLibrary::vorbis}); !problem.empty()) {
        ReportStageFailure(Component::OggDecoder, "cannot decode", sourcePath, ReasonDetail(problem.c_str()));
        return -1;
    }
    ogg_sync_init(&sync);
    syncReady = true;
    inputChunk = kBlockBytes;
    ReadBlock(counter);
    // The first block must start with a page: bytes in front of it (an
    // ID3v2 tag) or a file too short for one mean no Ogg stream here.
    if (ogg_sync_pageout(&sync, &page) != 1)
        return Fail("no Ogg Vorbis stream at the start of");
    if (ReadHeaders(counter) < 0)
        return -1;
    if (info.channels != pcmFormat.nChannels || static_cast<uint32_t>(info.rate) != pcmFormat.nSamplesPerSec)
        return Fail("the stream's channels or rate differ from those probed in");
    if (vorbis_synthesis_init(&decoder, &info) != 0) // cleans up after itself
        return Fail("cannot set the Vorbis decoder up for");
    vorbis_block_init(&decoder, &block);
    decoderReady = true;

    firstBlock = true;
    next = nextStage;
    nextChunk = nextChunkArgument;
    return RunSourceLoop(counter);
}

int32_t OggDecodeStage::ReadHeaders(StreamBuffer& counter)
{
    ogg_stream_init(&stream, ogg_page_serialno(&page));
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    streamReady = true;
    if (ogg_stream_pagein(&stream, &page) < 0 || ogg_stream_packetout(&stream, &packet) != 1 ||
        vorbis_synthesis_headerin(&info, &comment, &packet) < 0)
        return Fail("no Vorbis identification header in");

    int headers = 0;
    while (headers < kFurtherHeaderPackets) {
        int pageStatus = ogg_sync_pageout(&sync, &page);
        if (pageStatus < 0)
            continue; // bytes skipped; the next page follows at once
        if (pageStatus == 0) {
            if (ReadBlock(counter) == 0)
                return Fail("the file ends inside the Vorbis headers of");
            continue;
        }
        ogg_stream_pagein(&stream, &page); // a page of another stream is refused, so skipped
        while (headers < kFurtherHeaderPackets) {
            int packetStatus = ogg_stream_packetout(&stream, &packet);
            if (packetStatus == 0)
                break;
            if (packetStatus < 0 || vorbis_synthesis_headerin(&info, &comment, &packet) < 0)
                return Fail("a broken Vorbis header in");
            ++headers;
        }
    }
    ReadBlock(counter);
    return 0;
}

uint32_t OggDecodeStage::ReadBlock(StreamBuffer& into)
{
    char* area = ogg_sync_buffer(&sync, kBlockBytes);
    if (!area)
        throw std::bad_alloc();
    WaitWhilePaused();
    uint32_t n = file->Read(area, kBlockBytes);
    ogg_sync_wrote(&sync, static_cast<long>(n));
    into.Commit(n);
    return n;
}

int32_t OggDecodeStage::ReadChunk(StreamBuffer& into)
{
    uint32_t n = ReadBlock(into);
    return IsCancelled() || n == 0 ? -1 : 0;
}

int32_t OggDecodeStage::Process(StreamBuffer& in, StreamBuffer& out)
{
    // Every complete page, not one per block: with pages smaller than a
    // block the sync state would otherwise hold ever more of the file.
    while (decoderReady) {
        int pageStatus = ogg_sync_pageout(&sync, &page);
        if (pageStatus == 0)
            break;
        if (pageStatus < 0)
            continue; // bytes that are no page (junk, a cut page) skipped; the decoder resyncs
        DecodePage(out);
    }
    in.Consume(in.Length());
    return 0;
}

int32_t OggDecodeStage::Drain(StreamBuffer& out)
{
    // Pages read but not yet decoded (the blocks read before a cancel);
    // bytes behind the last page (a tag, padding) stay unread.
    int pageStatus;
    while (decoderReady && (pageStatus = ogg_sync_pageout(&sync, &page)) != 0) {
        if (pageStatus > 0)
            DecodePage(out);
    }
    return 0;
}

void OggDecodeStage::DecodePage(StreamBuffer& out)
{
    if (streamEnded)
        return; // the pages of a chained stream behind the first one
    if (ogg_stream_pagein(&stream, &page) < 0)
        return; // a page of another logical stream
    if (ogg_page_eos(&page))
        streamEnded = true;
    CountAudioPage();
    for (;;) {
        int packetStatus = ogg_stream_packetout(&stream, &packet);
        if (packetStatus == 0)
            return;
        if (packetStatus < 0)
            continue; // a hole (lost pages): the decoder goes on with the next whole packet, as vorbisfile does
        if (vorbis_synthesis(&block, &packet) == 0)
            vorbis_synthesis_blockin(&decoder, &block);
        TakeSamples(out);
    }
}

void OggDecodeStage::CountAudioPage()
{
    audioBytes += static_cast<uint32_t>(page.header_len + page.body_len);
    progress.store(sourceBitsPerSecond == 0
                       ? 0
                       : static_cast<int32_t>(static_cast<uint64_t>(audioBytes) * kBitsPerByteTimesMs /
                                              sourceBitsPerSecond));
}

void OggDecodeStage::TakeSamples(StreamBuffer& out)
{
    const int channels = info.channels;
    const int maxFrames = static_cast<int>(kSamplesPerConversion) / channels;
    float** pcm = nullptr;
    int available;
    while ((available = vorbis_synthesis_pcmout(&decoder, &pcm)) > 0) {
        int frames = std::min(available, maxFrames);
        uint32_t bytes = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels) * 2;
        ConvertSamples(pcm, channels, frames, out.Reserve(bytes));
        out.Commit(bytes);
        vorbis_synthesis_read(&decoder, frames);
    }
}

void OggDecodeStage::ConvertSamples(float* const* pcm, int channels, int frames, uint8_t* out)
{
    // Mono and stereo (WAV and Vorbis order agree there) are nearly every
    // file; they go eight frames at a time, the rest of the frames and the
    // other layouts sample by sample.
    int done = 0;
    if (channels == 1)
        done = ConvertMonoBlocks(pcm[0], frames, out);
    else if (channels == 2)
        done = ConvertStereoBlocks(pcm[0], pcm[1], frames, out);
    const size_t stride = 2 * static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c) {
        const float* source = pcm[c];
        uint8_t* target = out + stride * static_cast<size_t>(done) + 2 * VorbisChannelOrder::WavPosition(channels, c);
        for (int j = done; j < frames; ++j) {
            int16_t sample = ToInt16(source[j]);
            target[0] = static_cast<uint8_t>(sample);
            target[1] = static_cast<uint8_t>(sample >> 8);
            target += stride;
        }
    }
}

int16_t OggDecodeStage::ToInt16(float value)
{
    float v = value * 32767.0f;
    if (!(v >= -32768.0f)) // also NaN
        v = -32768.0f;
    else if (v > 32767.0f)
        v = 32767.0f;
    return static_cast<int16_t>(static_cast<int32_t>(v)); // truncates toward zero
}

#if defined(__SSE2__)

namespace {

// Eight samples as ToInt16 converts them: maxps gives its second operand for
// a NaN, so NaN clamps to -32768 as there; cvttps truncates.
__m128i EightToInt16(const float* source)
{
    const __m128 scale = _mm_set1_ps(32767.0f);
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(source), scale), lowest), highest);
    __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(source + 4), scale), lowest), highest);
    return _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
}

} // namespace

// x86 is little-endian: the 16-bit lanes are stored as the WAV bytes.
int OggDecodeStage::ConvertMonoBlocks(const float* source, int frames, uint8_t* out)
{
    int j = 0;
    for (; j + 8 <= frames; j += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), EightToInt16(source + j));
    return j;
}

int OggDecodeStage::ConvertStereoBlocks(const float* left, const float* right, int frames, uint8_t* out)
{
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        __m128i l = EightToInt16(left + j);
        __m128i r = EightToInt16(right + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), _mm_unpackhi_epi16(l, r));
    }
    return j;
}

#else

int OggDecodeStage::ConvertMonoBlocks(const float*, int, uint8_t*) { return 0; }

int OggDecodeStage::ConvertStereoBlocks(const float*, const float*, int, uint8_t*) { return 0; }

#endif

} // namespace sonomill
