// The last stage of every route to Ogg Vorbis: encodes interleaved 16-bit
// PCM with libvorbis (managed bitrate or quality, as the job says), packs
// the packets into Ogg pages with libogg and writes each page to the
// destination as soon as it is complete. Channels are taken in WAV order and
// stored in Vorbis order. One logical stream; the comment header carries
// only the encoder's vendor string.
//
// Threads: Run and the destructor run on the ConvertFile thread; Process on
// whichever thread drives the source (the WMA reader's for a WMA source),
// never two at once. Pause and cancel do not concern this stage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "core/FileHandle.h"
#include "core/Stage.h"
#include "encode/OggEncoderSettings.h"

namespace sonomill {

class OggEncodeStage : public Stage {
public:
    OggEncodeStage() = default;
    // Ends the stream (the remaining packets and the end-of-stream page,
    // also after a cancel or a failure further up) and closes the file.
    ~OggEncodeStage() override;

    // `inFormat`: the 16-bit PCM it will receive (channels must match the
    // settings'). `outFormat`: the OggEncoderSettings, copied. Creates `destinationPath`, sets the encoder up and
    // writes the header pages. Returns 0, or -1 when the file cannot be
    // created or written, or libvorbisenc rejects the settings (rate,
    // channels, bitrate; also 0 channels), or libogg, libvorbis or
    // libvorbisenc is not there (then before the file is created); nothing
    // is then encoded. Failures
    // are also reported to LibraryState.
    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    // Encodes the whole frames of `in` and writes the finished pages; a
    // partial frame stays in `in` for the next call. -1 when a page cannot
    // be written.
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override;
    // End of the stream: encodes what libvorbis still holds and writes the
    // last pages; -1 when they cannot be written.
    int32_t Drain(StreamBuffer& out) override;

    // The quality handed to libvorbisenc for the job's setting: a digit
    // 0-9 gives 0.1-1.0; larger numbers are read by their leading digits
    // (128 gives 0.228).
    static float QualityFromSetting(uint32_t setting);

private:
    int32_t Fail(const std::string& what);
    // Analyses what the encoder holds and writes the pages that are ready;
    // false when a page cannot be written.
    bool EncodePending();
    bool WritePage();
    void FinishStream();

    std::unique_ptr<FileHandle> file;
    WAVEFORMATEX inputFormat{};
    OggEncoderSettings encoderSettings{};
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state encoder{};
    vorbis_block block{};
    bool comInitialized = false;
    bool infoReady = false;
    bool encoderReady = false; // comments, dsp state, block and stream state
    bool streamEnded = false;  // the end-of-stream page is written
    bool writeFailed = false;
};

} // namespace sonomill
