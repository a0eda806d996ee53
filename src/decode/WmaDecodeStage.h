// The source stage for WMA files: the Windows Media reader decodes on its
// own thread and the embedded WmaReaderCallback hands the PCM down the
// chain there, while Run waits for the end of the file.
//
// Threads: Run on the conversion thread; the stages behind this one then
// run on the reader's thread. TogglePause and Cancel may come from any
// thread at any time (also before Run has a reader) and go straight to the
// reader.
#pragma once

#include "core/Stage.h"
#include "decode/WmaReaderCallback.h"

namespace sonomill {

class WmaDecodeStage final : public Stage {
public:
    WmaDecodeStage() = default;
    ~WmaDecodeStage() override = default;

    // Decodes `sourcePath` and feeds `next`, in blocks of at least
    // `bufferSize` bytes (0: each sample as the reader gives it); inFormat,
    // outFormat and the other arguments are not used: the route has
    // described the reader's PCM to the next stage. Returns after the whole file has been handed
    // on, or after a Cancel: the status of the reader's Start (0) then.
    // Negative when the file cannot be opened or output 0 is no audio, and
    // when a stage behind failed or the reader met an error during the run.
    int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize, DualString sourcePath,
                DualString destinationPath, uint32_t nextChunk, Stage* next, uint32_t extra) override;
    // Pauses or resumes the reader; returns the reader's status.
    int32_t TogglePause() override;
    // Stops the reader, which ends Run; what was decoded is still handed on.
    void Cancel() override;

private:
    WmaReaderCallback callback;
};

} // namespace sonomill
