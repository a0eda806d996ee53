// The source stage of every route from an Ogg Vorbis file: reads the file in
// blocks of 4096 bytes straight into libogg, decodes the first logical
// stream with libvorbis and hands interleaved 16-bit PCM (in WAV channel
// order) to the next stage.
//
// Threads: Run and everything it calls run on the caller's thread;
// TogglePause and Cancel may come from any thread (base flags).
#pragma once

#include <cstdint>
#include <memory>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "core/FileHandle.h"
#include "core/Stage.h"

namespace sonomill {

class OggDecodeStage : public Stage {
public:
    OggDecodeStage() = default;
    ~OggDecodeStage() override;

    // Decodes `sourcePath` and pushes the PCM down to `next`; returns when
    // the whole file has been read (or on a cancel). `inFormat` is the
    // probe's record (its nAvgBytesPerSec the average bitrate in bit/s, for
    // the progress; may be null), `outFormat` the 16-bit PCM the route
    // derived from it: a stream whose channels or rate differ fails. Junk
    // between pages and behind the stream is skipped and lost pages are
    // decoded across, as libvorbisfile does. Returns the last Deliver status
    // (>= 0) on success, -1 when the file cannot be opened, is not an Ogg
    // Vorbis stream at its start (an ID3v2 tag in front counts as not), or
    // ends inside its three header packets, or libogg or libvorbis is not
    // there (CodecLibraries.h). Failures are also reported to
    // LibraryState.
    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    // Reads the next block into the sync state; advances `into` by the bytes
    // read without storing them. -1 at the end of the file or once cancelled.
    int32_t ReadChunk(StreamBuffer& into) override;
    // Decodes every complete page in the sync state into `out` and empties
    // `in`; always 0: what is no page is skipped.
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override;
    // End of the stream: decodes whatever complete pages are still in the
    // sync state (after a cancel, the blocks already read).
    int32_t Drain(StreamBuffer& out) override;

    // 16-bit little-endian PCM from the decoder's float samples: x 32767,
    // truncated toward zero, clamped to [-32768, 32767]; `frames` frames of
    // `channels` channels, interleaved in WAV channel order into `out`
    // (2 x channels x frames bytes, any alignment).
    static void ConvertSamples(float* const* pcm, int channels, int frames, uint8_t* out);
    // One sample as ConvertSamples converts it.
    static int16_t ToInt16(float value);

private:
    int32_t Fail(const char* what);
    // Reads up to one block into the sync state; the bytes read.
    uint32_t ReadBlock(StreamBuffer& into);
    // The three header packets; 0, or -1 for a stream that is not Vorbis,
    // is broken, or ends before they are complete.
    int32_t ReadHeaders(StreamBuffer& counter);
    // Decodes the packets of one page of the first stream into `out`,
    // across a hole before it.
    void DecodePage(StreamBuffer& out);
    // Progress: milliseconds of audio in the stream's pages taken so far, at
    // the probe's average bitrate of those pages.
    void CountAudioPage();
    // Moves the decoder's pending samples into `out`.
    void TakeSamples(StreamBuffer& out);
    // ConvertSamples for one or two channels, in whole blocks of eight
    // frames where the processor converts several at once; the frames done
    // (0 where it cannot).
    static int ConvertMonoBlocks(const float* source, int frames, uint8_t* out);
    static int ConvertStereoBlocks(const float* left, const float* right, int frames, uint8_t* out);

    std::unique_ptr<FileHandle> file;
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state decoder{};
    vorbis_block block{};
    bool syncReady = false;
    bool streamReady = false; // stream state, info and comments
    bool decoderReady = false; // dsp state and block
    bool streamEnded = false;  // the first stream's last page went in
    WAVEFORMATEX pcmFormat{};
    uint32_t sourceBitsPerSecond = 0;
    uint32_t audioBytes = 0; // of the first stream's pages after the headers
};

} // namespace sonomill
