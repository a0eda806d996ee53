// Receives what the Windows Media reader decodes from a WMA file and hands
// it down the chain: each sample is appended to `pending` and delivered to
// the next stage once `pending` holds at least the bytes Begin was asked to
// gather (0: at every sample); at the end of the run what is still pending
// is handed on with the end-of-stream pass. Embedded in WmaDecodeStage.
//
// Threads: Begin and the waits run on the conversion thread; OnStatus and
// OnSample (and everything Deliver reaches) on the reader's thread;
// TogglePause and Stop on any host thread, at any time, also before the
// reader exists. A failure on the reader's thread is recorded (Failure())
// and stops the reader; nothing is thrown out of a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/Stage.h"
#include "core/StreamBuffer.h"
#include "wmf/Wmf.h"

namespace sonomill {

class WmaReaderCallback final : public IWMReaderCallback {
public:
    WmaReaderCallback();
    // Releases the reader (which waits for its thread), then the events.
    ~WmaReaderCallback();
    WmaReaderCallback(const WmaReaderCallback&) = delete;
    WmaReaderCallback& operator=(const WmaReaderCallback&) = delete;

    // Opens `path` (UTF-16) with a new reader, checks that output 0 is audio
    // and starts decoding it to the end, feeding `next` and storing the
    // latest sample's start time in ms through `progressTarget`; `gather` is
    // the bytes of PCM collected before they are handed on. Returns the
    // status of the failing step (E_UNEXPECTED when output 0 is not audio),
    // else the status of the reader's Start. When a stop was asked for
    // before the run could start, returns 0 without starting. When a pause
    // came first, the run starts at the resume.
    HRESULT Begin(LPCWSTR path, Stage* next, std::atomic<int32_t>* progressTarget, uint32_t gather);
    // Whether Begin started a run (or left one to start at the resume),
    // which ends by setting FinishedEvent().
    bool MustWait() const { return mustWait.load(); }
    // Manual-reset; set once the run has ended and its end has been handed on.
    HANDLE FinishedEvent() const { return finishedEvent; }
    // The first failure met during the run (a delivery, a sample, the
    // reader's WMT_ERROR), or 0.
    HRESULT Failure() const { return failure.load(); }

    // Pauses or resumes the reader; returns the reader's status (S_OK when
    // there is no run yet: the state is applied once it starts).
    HRESULT TogglePause();
    // Stops the reader, or keeps the run from starting; the reader answers
    // with WMT_STOPPED, which ends the run.
    HRESULT Stop();

    // IUnknown: no interfaces are answered; the count never frees the object
    // (its owner does).
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) override;
    HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                     void* context) override;

private:
    // Starts the run; controlLock held.
    HRESULT StartRun();
    HRESULT HandOn(INSSBuffer* sample);
    // The run has ended (WMT_EOF or WMT_STOPPED): the end-of-stream pass,
    // unless the run failed, then finishedEvent.
    void EndOfRun();
    // Keeps the first failure and tells why; stops the reader when asked
    // (a reader that reported an error ends the run by itself).
    void Fail(HRESULT status, const char* what, bool stopReader);

    HANDLE finishedEvent;
    std::atomic<int32_t>* progressTarget = nullptr;
    Stage* next = nullptr;
    uint32_t gather = 0;
    StreamBuffer pending; // the reader's thread only
    IWMReader* reader = nullptr; // set before Open, stable from then on
    std::atomic<ULONG> refCount{1};
    HANDLE openedEvent;
    std::string sourceName; // UTF-8, for failure reports

    std::mutex controlLock;      // Begin's start against TogglePause and Stop
    bool readerPaused = false;   // guarded by controlLock
    bool stopRequested = false;  // guarded by controlLock
    bool startDeferred = false;  // guarded by controlLock: paused before the run started
    std::atomic<bool> mustWait{false};
    std::atomic<bool> started{false};
    std::atomic<bool> runRequested{false}; // Start has been (or is being) called
    std::atomic<bool> runEnded{false};
    std::atomic<HRESULT> failure{S_OK};
};

} // namespace sonomill
