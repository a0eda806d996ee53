#include "decode/WmaDecodeStage.h"

#include <string>

#include "core/Failure.h"
#include "win32/Kernel.h"

namespace sonomill {

int32_t WmaDecodeStage::Run(const WAVEFORMATEX*, const void*, uint32_t bufferSize, DualString source, DualString,
                            uint32_t chunk, Stage* nextStage, uint32_t)
{
    ResetFlags();
    next = nextStage;
    nextChunk = chunk;
    firstBlock = true;
    if (!next || !source.Wide()) {
        ReportStageFailure(Component::WmaDecoder, "no stage to feed or no source");
        return E_INVALIDARG;
    }
    sourcePath = source;

    HRESULT status = callback.Begin(source.Wide(), next, &progress, bufferSize);
    if (FAILED(status)) {
        ReportStageFailure(Component::WmaDecoder, "cannot decode", source, FfmpegDetail(status));
        return status;
    }
    // A started reader always ends its run (WMT_EOF, or WMT_STOPPED after a
    // Stop), and the callback sets the event once the end has been handed on.
    if (callback.MustWait())
        WaitForSingleObject(callback.FinishedEvent(), INFINITE);
    HRESULT failed = callback.Failure();
    return FAILED(failed) ? failed : status;
}

int32_t WmaDecodeStage::TogglePause() { return callback.TogglePause(); }

void WmaDecodeStage::Cancel() { callback.Stop(); }

} // namespace sonomill
