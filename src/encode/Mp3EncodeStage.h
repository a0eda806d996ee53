// The last stage of every route that writes MP3: encodes 16-bit PCM with the
// MP3 encoder library (lame_enc.so, loaded at run time from the encoder
// directory) and writes the frames straight into the destination. The
// encoder is flushed, and a VBR file gets its Xing/LAME header, when the
// stage is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LameEncoderInterface.h"
#include "core/Stage.h"
#include "sonomill.h"

namespace sonomill {

// Size of the configuration area the routes allocate (the library's record
// is its first 331 bytes).
constexpr size_t kLameConfigBytes = 332;

// Zeroes the 332 bytes at `record` and fills the encoder configuration from
// the job: the output rate, mp3Mode, CBR bitrate, or with vbrEnabled the VBR
// minimum, maximum and quality and the VBR header.
void FillLameConfig(const ConvertJob& job, uint8_t* record);

class Mp3EncodeStage : public Stage {
public:
    // Builds the library path from the library's encoder directory.
    Mp3EncodeStage();
    ~Mp3EncodeStage() override;

    // inFormat: the PCM it receives (16-bit; its channel count matches the
    // record's mode); outFormat: the configuration record. Creates the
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

private:
    int32_t Fail(const std::string& why);
    // Releases everything; returns false when the last frames could not be written.
    bool Teardown();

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
    std::vector<uint8_t> lameConfig;
    HANDLE mp3File = INVALID_HANDLE_VALUE;
    bool comInitialized = false;
};

} // namespace sonomill
