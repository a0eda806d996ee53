// The stage for WAV files and uncompressed audio. Every stage converts what it
// receives (sourceFormat) into targetFormat: a plain copy when the two are
// identical, the PCM resampler when both are 8/16-bit mono or stereo PCM (for
// a rate change libsoxr's when Run's `extra` carries SONOMILL_CLEAN_RESAMPLE), the
// Audio Compression Manager otherwise (compressed WAV sources, float, 24/32
// bits, more than two channels). The Run arguments add up to two roles:
//   reader  inFormat null, sourcePath a WAV file: opens it through AVIFile,
//           learns sourceFormat from it and, as the source stage, drives the
//           whole conversion before Run returns;
//   writer  destinationPath set: the last stage, writes a RIFF/WAVE file
//           whose 44-byte header is completed at teardown.
// With neither role it converts in the middle of a chain.
//
// Ownership: the stage owns its AVIFile handles, its ACM stream and the WAV
// file; all are released by Finalize, or by the destructor when Finalize was
// not called (the writer's header is written there, so the file is complete
// once the stage is finalized or gone).
//
// Threads: Run, ReadChunk, Process, WriteOutput and Drain run on the thread
// that drives the chain; TogglePause and Cancel (the base's) from any thread.
//
// Failure: Run returns a negative status, and reports why through
// ReportStageFailure, when the source cannot be opened or decoded,
// or the destination cannot be created; a positive one (an ACM error code)
// when no ACM stream exists between the formats but copy or resampler can
// still convert. Process fails (negative) when the conversion needs ACM and
// there is none, or an ACM call fails; WriteOutput when a write is short or
// the file would pass the 4 GiB a WAV header can describe.
#pragma once

#include <cstdint>
#include <memory>

#include "acm/Acm.h"
#include "avifile/AviFile.h"
#include "decode/AviAudioStream.h"
#include "core/Failure.h"
#include "core/FileHandle.h"
#include "core/FormatRecord.h"
#include "core/Stage.h"
#include "decode/ResampleState.h"
#include "decode/SoxrResampler.h"

namespace sonomill {

class PcmStage : public Stage {
public:
    PcmStage();
    ~PcmStage() override;

    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    int32_t ReadChunk(StreamBuffer& into) override;
    int32_t WriteOutput(StreamBuffer& out) override;
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override;
    // The end of the stream: with an ACM conversion one last conversion with
    // ACM_STREAMCONVERTF_END and no source, so the decoder and resampler hand
    // out their tail; with the PCM resampler its tail.
    int32_t Drain(StreamBuffer& out) override;
    // Releases the source and the conversion stream and completes the WAV
    // header; negative when the header could not be written.
    int32_t Finalize() override;

    // The largest WAV file written: its RIFF size (file size - 8) fits in 32
    // bits, and GetFileSize can still report it.
    static constexpr uint32_t kMaxWavFileBytes = 0xFFFFFFFEu;

    // Bytes that Process has taken since Run: 0 after a source that held no
    // audio.
    uint64_t Received() const { return received; }

private:
    enum class Conversion { Copy, Resample, Acm };

    int32_t OpenSource();
    int32_t CreateDestination();
    int32_t Convert(StreamBuffer& in, StreamBuffer& out);
    int32_t ConvertPcm(StreamBuffer& in, StreamBuffer& out);
    int32_t ConvertAcm(StreamBuffer& in, StreamBuffer& out);
    int32_t AcmConvert(StreamBuffer& in, uint32_t length, StreamBuffer& out, uint32_t room, DWORD flags);
    uint32_t AcmRoom(uint32_t length);
    void UpdateProgress();
    int32_t TearDown();
    bool CompleteWavHeader();
    // Reports the failure (core/Failure.h), tears down, returns status.
    int32_t Fail(Component component, int32_t status, const char* what, const DualString& path,
                 const FailureDetail& detail = FailureDetail());

    AviAudioStream source;
    int32_t nextSample = 0; // next block of nBlockAlign bytes to read
    FormatRecord sourceFormat;
    FormatRecord targetFormat;
    bool identicalFormats = false;
    Conversion conversion = Conversion::Copy;
    HACMSTREAM acmStream = nullptr;
    ACMSTREAMHEADER acmHeader{};
    std::unique_ptr<FileHandle> wavFile;
    uint8_t wavHeader[44] = {};
    uint64_t wavBytes = 0; // bytes written to wavFile, header placeholder included
    uint64_t received = 0;
    ResampleState resampler;
    // Rate changes through libsoxr instead (SONOMILL_CLEAN_RESAMPLE in extra).
    std::unique_ptr<SoxrResampler> cleanResampler;
    bool aviInitialised = false;
};

} // namespace sonomill
