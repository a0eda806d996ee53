// The source stage of every route from an MP3 file: finds the first audio
// frame with Mp3StreamInfo, reads the file from there in blocks of 16384
// bytes into an MpegDecoder and hands the 16-bit PCM, frame by frame as
// decoded, to the next stage. The route announces that PCM (`outFormat`) as
// the first frame's rate with one channel for a mono frame, two otherwise;
// the stage checks the first decoded frames against it (a disagreement fails
// the conversion rather than mislabel the audio), and converts the frames of
// any later segment in another rate or channel count (files joined end to
// end) to it, so the whole source comes out in one format. Progress is the
// milliseconds of audio in the bytes read, at Mp3StreamInfo's bitrate (the
// average from a Xing or VBRI header, else the first frame's).
//
// Ownership: the stage owns the source file and the decoder, released by the
// destructor.
//
// Threads: Run and everything it calls run on the caller's thread;
// TogglePause and Cancel (the base's) may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FileHandle.h"
#include "core/Stage.h"
#include "decode/Mp3StreamInfo.h"
#include "decode/MpegDecoder.h"
#include "decode/PcmFormatKeeper.h"

namespace sonomill {

class Mp3DecodeStage : public Stage {
public:
    // Bytes read from the source per block.
    static constexpr uint32_t kBlockBytes = 16384;
    // Room reserved in the output for each frame decoded.
    static constexpr uint32_t kFrameArea = 8192;

    Mp3DecodeStage() = default;
    ~Mp3DecodeStage() override = default;

    // Decodes `sourcePath` and pushes the PCM down to `next`; returns when the
    // whole file has been read and decoded (or after a cancel, once the block
    // in progress and what the decoder holds are handed on). With
    // SONOMILL_GAPLESS in `extra` the decoder removes the encoder delay and
    // padding a LAME tag records (the tag frame is the first frame fed to
    // it). The formats, `bufferSize` and `destinationPath` are not used. Returns the
    // last Deliver status (>= 0); -1, reported to LibraryState, when the file
    // cannot be opened, holds no frame header at all ("no audio in ...") or
    // the decoder cannot be started, or a negative status from a later stage;
    // -1 as well when the decoded audio is not in the announced format, or a
    // later segment cannot be converted to it.
    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    // Reads the next block (up to 16384 bytes) into `into` and updates
    // progress; -1 at the end of the file, on a read error or once cancelled.
    int32_t ReadChunk(StreamBuffer& into) override;
    // Queues all of `in` in the decoder (emptying `in`) and appends every
    // frame the queue now completes to `out`; bytes that cannot be decoded
    // are skipped. A frame cut by the block's end waits for the next block.
    // 0, or -1 when the audio cannot be handed on in the announced format.
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override;
    // End of the stream: appends whatever complete frames the decoder still
    // holds (none after a normal end: a cut-off last frame gives nothing).
    // 0, or -1 as Process.
    int32_t Drain(StreamBuffer& out) override;

    const Mp3StreamInfo& StreamInfo() const { return streamInfo; }

private:
    int32_t Fail(const char* what);
    // Queues `length` bytes and decodes frames into `out` until the decoder
    // needs more input, going on past undecodable bytes while the decoder
    // moves on through the stream. False (reported) when a frame cannot be
    // handed on in the announced format.
    bool DecodeFrames(const uint8_t* data, uint32_t length, StreamBuffer& out);
    // Hands on the frame just decoded into `area` (`written` bytes, reserved
    // in `out`) in the kept format.
    bool HandOn(uint8_t* area, uint32_t written, StreamBuffer& out);

    std::unique_ptr<FileHandle> sourceFile;
    Mp3StreamInfo streamInfo;
    MpegDecoder decoder;
    uint64_t bytesRead = 0;
    // What the route announced to the next stage (0 when it did not).
    uint32_t announcedRate = 0;
    uint32_t announcedChannels = 0;
    PcmFormatKeeper format;
    std::vector<uint8_t> frameCopy; // a frame on its way through the resampler
};

} // namespace sonomill
