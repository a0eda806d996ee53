// The last stage of every route that writes MP3: encodes 16-bit PCM with the
// MP3 encoder library (lame_enc.so, loaded at run time from the encoder
// directory) and writes the frames straight into the destination. The
// encoder is flushed, and a VBR file gets its Xing/LAME header, when the
// stage is destroyed; with SONOMILL_GAPLESS in Run's `extra` a CBR file gets
// its Info/LAME header too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LameEncoderInterface.h"
#include "core/FileHandle.h"
#include "core/Stage.h"

namespace sonomill {

class Mp3EncodeStage : public Stage {
public:
    // Builds the library path from the library's encoder directory.
    Mp3EncodeStage();
    ~Mp3EncodeStage() override;

    // inFormat: the PCM it receives (16-bit; its channel count matches the
    // record's mode); outFormat: the BE_CONFIG record, copied (bWriteVBRHeader
    // set when `extra` holds SONOMILL_GAPLESS). Creates the
    // destination, loads the library, opens the encoder. Negative on failure,
    // with nothing left open.
    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    // Encodes at most one chunk of `in` into `out`.
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override;
    // Writes `out` to the file; a failed write (a full disk) fails the chain.
    int32_t WriteOutput(StreamBuffer& out) override;
    // Flushes the encoder's last frames into the file, closes it and writes
    // the VBR header; negative when the file could not be completed.
    int32_t Finalize() override;
    // End of the stream: flushes the encoder's last frames into `out`, so
    // that they are written (and a failed write reported) by the chain.
    int32_t Drain(StreamBuffer& out) override;

    // Why the encoder refused `config` with `error`, naming what MP3 offers
    // instead: the rates that take the bitrate when the rate is the
    // problem, the bitrates of the rate when the bitrate is.
    static std::string RefusalText(const BE_CONFIG& config, BE_ERR error);

private:
    int32_t Fail(const std::string& why);
    // Releases everything; returns false when the last frames could not be written.
    bool TearDown();

    DualString libraryPath;
    HMODULE library = nullptr;
    BEVERSION beVersion = nullptr;
    BEINITSTREAM beInitStream = nullptr;
    BEENCODECHUNK beEncodeChunk = nullptr;
    BEDEINITSTREAM beDeinitStream = nullptr;
    BECLOSESTREAM beCloseStream = nullptr;
    BEWRITEVBRHEADER beWriteVBRHeader = nullptr;
    HBE_STREAM encodeStream = 0;
    bool streamOpened = false;
    bool streamFlushed = false; // beDeinitStream done by Drain
    BE_CONFIG config{};
    bool writeTagFrame = false; // beWriteVBRHeader once the file is closed
    std::unique_ptr<FileHandle> mp3File;
    bool comInitialized = false;
};

} // namespace sonomill
