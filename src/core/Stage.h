// One link of a conversion chain: a source stage reads its file and pushes
// blocks down with Deliver; every stage turns what it receives into its
// `output` with Process; the last stage writes with WriteOutput.
//
// Threads: Run, ReadChunk, Process, WriteOutput and Drain run on the thread
// that drives the chain (the ConvertFile thread, or the WMA reader's
// delivery thread), never two at once. TogglePause and Cancel may come from
// any thread at any time, also before Run (a request that came first holds
// from the first read); they only flip atomic flags that ReadChunk polls
// (stages with an engine of their own override them).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/DualString.h"
#include "core/StreamBuffer.h"
#include "win32/WaveFormat.h"

namespace sonomill {

class Stage {
public:
    Stage();
    virtual ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Sets the stage up and, for a source stage (non-empty sourcePath), runs
    // the whole conversion before returning. `outFormat` points to a
    // WAVEFORMATEX, or for encoders to their configuration record (see each
    // stage). Returns 0 (or positive) on success, negative on failure. The
    // base only clears the progress and returns 0.
    virtual int32_t Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize,
                        DualString sourcePath, DualString destinationPath, uint32_t nextChunk, Stage* next,
                        uint32_t extra);
    // Flips the pause flag; returns the new value (1 paused).
    virtual int32_t TogglePause();
    // Sets the cancel flag.
    virtual void Cancel();
    // Source stages: appends the next block to `into`; -1 at the end of the
    // input or once cancelled, another negative value on a read failure.
    virtual int32_t ReadChunk(StreamBuffer& into);
    // Last stages: writes from the front of `out` and consumes what was written.
    virtual int32_t WriteOutput(StreamBuffer& out);
    // Consumes from the front of `in` and appends the result to `out`. A stage
    // that receives data consumes all of it or at least one chunk per call.
    virtual int32_t Process(StreamBuffer& in, StreamBuffer& out);
    // End of the stream: appends to `out` whatever the stage still holds
    // (decoder delay, queued frames). Called once by Finish; base does nothing.
    virtual int32_t Drain(StreamBuffer& out);
    // Completes the stage's output before it is destroyed: flushes an
    // encoder, completes a file's header, closes the file. Negative when the
    // output could not be completed (a full disk), so that the conversion
    // fails instead of keeping a damaged file. Called once by the converter
    // after the source stage's Run, also after a failure or a cancel; the
    // destructor does the same work when it was not called. Base: 0.
    virtual int32_t Finalize();

    // Pushes `in` through stage `s` and on down the chain, in steps of each
    // stage's inputChunk; an input shorter than s's chunk is the end of the
    // stream for s and flushes the stages behind it. Returns a negative
    // status from any stage at once, else 1 when s's output was below its
    // next stage's chunk, else 0.
    static int32_t Deliver(Stage& s, StreamBuffer& in);
    // The end-of-stream pass: processes whatever is left of `in`, drains s,
    // and hands everything on down to the last stage, which writes it.
    static int32_t Finish(Stage& s, StreamBuffer& in);

    int32_t Progress() const { return progress.load(std::memory_order_relaxed); }
    uint32_t InputChunk() const { return inputChunk; }
    void SetInputChunk(uint32_t chunk) { inputChunk = chunk; }
    Stage* Next() const { return next; }
    StreamBuffer& Output() { return output; }
    bool IsPaused() const { return paused.load() != 0; }
    bool IsCancelled() const { return cancelled.load() != 0; }

protected:
    // The source loop: ReadChunk into `block` and Deliver it until the input
    // ends, a cancel arrives or a stage fails; then, unless a stage failed,
    // the Finish pass, so that nothing waiting in a buffer is lost. Returns
    // the last status (0 when nothing was delivered).
    int32_t RunSourceLoop(StreamBuffer& block);
    // Waits while paused and not cancelled, polling every 50 ms.
    void WaitWhilePaused();
    // Clears progress (start of every Run). The pause and cancel flags stay:
    // the converter sets them before Run when the host asked first.
    void ResetFlags();

    Stage* next = nullptr;
    std::atomic<int32_t> progress{0}; // ms of source audio delivered (source stages)
    uint32_t inputChunk = 0;          // bytes per Process step; 0 means any amount
    uint32_t outputChunk = 0;         // stage-specific output size per chunk
    DualString sourcePath;
    DualString destinationPath;
    bool isNt;
    std::atomic<int32_t> paused{0};
    std::atomic<int32_t> cancelled{0};
    bool firstBlock = false; // from Run until the end of the first Deliver pass
    uint32_t nextChunk = 0;
    StreamBuffer output;
};

} // namespace sonomill
