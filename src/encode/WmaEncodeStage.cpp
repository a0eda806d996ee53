#include "encode/WmaEncodeStage.h"

#include "acm/FfmpegLibraries.h"

#include <cstdio>
#include <string>

#include "com/Com.h"
#include "core/Failure.h"
#include "encode/WmaProfile.h"
#include "win32/Kernel.h"

namespace sonomill {

WmaEncodeStage::~WmaEncodeStage() { TearDown(); }

void WmaEncodeStage::TearDown()
{
    if (writer) {
        writer->Close();
        writer.reset();
    }
    if (profile) {
        profile->Release();
        profile = nullptr;
    }
    inputFormat.clear();
    if (comInitialized) {
        comInitialized = false;
        CoUninitialize();
    }
}

int32_t WmaEncodeStage::Failed(int32_t status, const char* what)
{
    ReportStageFailure(Component::WmaEncoder, what, destinationPath, FfmpegDetail(status));
    return status;
}

int32_t WmaEncodeStage::Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString,
                            DualString destination, uint32_t, Stage* nextStage, uint32_t)
{
    if (!comInitialized)
        comInitialized = SUCCEEDED(CoInitialize(nullptr));
    ResetFlags();
    inputChunk = bufferSize;
    destinationPath = destination;
    if (!inFormat || !outFormat || !destination.Wide())
        return Failed(E_INVALIDARG, "no input format, output format or destination for");

    // The writer is told the PCM as it arrives (the routes hand on 16-bit
    // samples); the writer refuses what it cannot read. Relabelled as 16-bit,
    // 8-bit PCM would be read as noise of half the length.
    auto* bytes = reinterpret_cast<const uint8_t*>(inFormat);
    inputFormat.assign(bytes, bytes + sizeof(WAVEFORMATEX));
    auto* pcm = reinterpret_cast<WAVEFORMATEX*>(inputFormat.data());
    pcm->cbSize = 0;

    // FFmpeg encodes: without it nothing below can, and its reason is the one.
    if (!acm::FfmpegProblem().empty()) {
        Failed(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "cannot encode WMA into");
        TearDown();
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    request = *static_cast<const WmaProfileRequest*>(outFormat);
    HRESULT status = BuildWmaProfile(&request, &profile);
    if (FAILED(status)) {
        char wanted[96];
        std::snprintf(wanted, sizeof wanted, "no WMA codec format of %u kbit/s, %u Hz, %u channels for",
                      static_cast<unsigned>(request.bitrate / 1000), static_cast<unsigned>(request.sampleRate),
                      static_cast<unsigned>(request.channels));
        Failed(status, wanted);
        TearDown();
        return status;
    }

    writer = std::make_unique<WmaWriter>();
    HRESULT setup = writer->Setup(destination.Wide(), profile, pcm);
    if (!writer->Ready()) {
        // Already shown to the user where that applies; the conversion fails
        // at the first buffer.
        Failed(setup != S_OK ? setup : E_FAIL, "cannot set up the Windows Media writer for");
    }
    next = nextStage;
    firstBlock = true;
    return status;
}

int32_t WmaEncodeStage::Process(StreamBuffer& in, StreamBuffer&)
{
    // A short block is not the end here: the stage before may still hand on
    // what it holds back (a resampler's last frames) when the chain is
    // finished, and Drain, which comes after all of it, completes the file.
    if (!writer) {
        in.Consume(in.Length());
        return Failed(NS_E_NOT_CONFIGURED, "no writer for");
    }
    HRESULT status = writer->WriteBuffer(in, false);
    if (FAILED(status)) {
        in.Consume(in.Length());
        return Failed(status, "writing failed for");
    }
    return status;
}

int32_t WmaEncodeStage::Drain(StreamBuffer&)
{
    if (!writer || !writer->Ready())
        return Failed(NS_E_NOT_CONFIGURED, "no writer for"); // even when no buffer came
    HRESULT status = writer->Finish();
    return FAILED(status) ? Failed(status, "completing the file failed for") : status;
}

} // namespace sonomill
