// The last stage for WMA output: writes the PCM it receives (16-bit from the routes) into a
// Windows Media file through WmaWriter, one writer sample per buffer, with a
// one-stream profile built for the requested bitrate, rate and channel count.
//
// Threads: Run and the destructor on the conversion thread; Process and
// Drain on whichever thread delivers (the WMA reader's for WMA sources).
#pragma once

#include <memory>
#include <vector>

#include "core/Stage.h"
#include "encode/WmaProfile.h"
#include "encode/WmaWriter.h"
#include "wmf/Wmf.h"

namespace sonomill {

class WmaEncodeStage final : public Stage {
public:
    WmaEncodeStage() = default;
    ~WmaEncodeStage() override;

    // `inFormat` is the PCM the stage receives (as it arrives); `outFormat`
    // the WmaProfileRequest (bitrate, rate, channels), copied. Builds the
    // profile and sets up the writer for `destinationPath`. Returns a
    // negative status when no codec format matches (0xC00D0BC2, nothing
    // shown); a writer set-up failure is shown to the user and makes every
    // later Process fail.
    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    // Writes all of `in` as one sample; a buffer shorter than the chunk is
    // the last and ends the file. `out` is not touched.
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override;
    // The end of the stream: ends the file if it is still being written, so
    // that a failure to complete it fails the conversion.
    int32_t Drain(StreamBuffer& out) override;

private:
    void TearDown();
    int32_t Failed(int32_t status, const char* what);

    std::vector<uint8_t> inputFormat;  // the PCM received, without extra bytes
    WmaProfileRequest request{};       // the stream asked for
    std::unique_ptr<WmaWriter> writer;
    IWMProfile* profile = nullptr;
    bool comInitialized = false;
};

} // namespace sonomill
