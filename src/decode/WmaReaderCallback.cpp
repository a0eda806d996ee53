#include "decode/WmaReaderCallback.h"

#include <cstring>
#include <new>
#include <string>

#include "core/DualString.h"
#include "core/Failure.h"
#include "decode/CodecDownload.h"
#include "decode/WmaReaderOpening.h"
#include "win32/Kernel.h"

namespace sonomill {

namespace {

// 100-ns units per millisecond.
constexpr QWORD kUnitsPerMs = 10000;

std::string Utf8(LPCWSTR text)
{
    DualString copy(text);
    return copy.Ansi() ? copy.Ansi() : "";
}

} // namespace

WmaReaderCallback::WmaReaderCallback()
    : finishedEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      openedEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

WmaReaderCallback::~WmaReaderCallback()
{
    // First the reader: releasing it waits for its thread, so no callback
    // can touch what follows.
    if (reader)
        reader->Release();
    if (finishedEvent)
        CloseHandle(finishedEvent);
    if (openedEvent)
        CloseHandle(openedEvent);
}

HRESULT WmaReaderCallback::Begin(LPCWSTR path, Stage* nextStage, std::atomic<int32_t>* progress, uint32_t bytes)
{
    next = nextStage;
    gather = bytes;
    progressTarget = progress;
    sourceName = Utf8(path);
    if (!finishedEvent || !openedEvent)
        return E_OUTOFMEMORY;

    IWMReader* created = nullptr;
    HRESULT status = WMCreateReader(nullptr, 0, &created);
    if (FAILED(status))
        return status;
    {
        std::lock_guard<std::mutex> hold(controlLock);
        reader = created;
        if (stopRequested)
            return S_OK;
    }
    WmaReaderOpening::Output output;
    status = WmaReaderOpening::Open(reader, path, this, openedEvent, output);
    if (FAILED(status))
        return status;
    if (!output.audio)
        return E_UNEXPECTED;

    // No output format is chosen: output 0 comes in the reader's own PCM,
    // which the route has already described to the next stage.
    std::lock_guard<std::mutex> hold(controlLock);
    if (stopRequested)
        return S_OK;
    if (readerPaused) {
        // Paused before the run: it starts at the resume, so that nothing
        // is delivered meanwhile.
        startDeferred = true;
        mustWait.store(true);
        return S_OK;
    }
    status = StartRun();
    return status;
}

HRESULT WmaReaderCallback::StartRun()
{
    runRequested.store(true);
    HRESULT status = reader->Start(0, 0, 1.0f, nullptr);
    if (FAILED(status)) {
        runRequested.store(false);
        return status;
    }
    started.store(true);
    mustWait.store(true);
    return status;
}

HRESULT WmaReaderCallback::TogglePause()
{
    std::lock_guard<std::mutex> hold(controlLock);
    readerPaused = !readerPaused;
    if (startDeferred && !readerPaused) {
        startDeferred = false;
        HRESULT status = StartRun();
        if (FAILED(status)) {
            Fail(status, "cannot start decoding", false);
            SetEvent(finishedEvent);
        }
        return status;
    }
    if (!started.load())
        return S_OK;
    return readerPaused ? reader->Pause() : reader->Resume();
}

HRESULT WmaReaderCallback::Stop()
{
    std::lock_guard<std::mutex> hold(controlLock);
    stopRequested = true;
    if (startDeferred) {
        startDeferred = false;
        SetEvent(finishedEvent); // the run never started: nothing will answer
        return S_OK;
    }
    if (!started.load())
        return S_OK; // Begin will not start the run
    return reader->Stop();
}

HRESULT WmaReaderCallback::QueryInterface(REFIID, void** object)
{
    if (object)
        *object = nullptr;
    return E_NOINTERFACE;
}

ULONG WmaReaderCallback::AddRef() { return ++refCount; }

ULONG WmaReaderCallback::Release() { return --refCount; }

void WmaReaderCallback::Fail(HRESULT status, const char* what, bool stopReader)
{
    HRESULT none = S_OK;
    if (!failure.compare_exchange_strong(none, status))
        return; // the first failure is the one that counts
    ReportStageFailure(Component::WmaDecoder, what, sourceName, FfmpegDetail(status));
    if (stopReader)
        reader->Stop();
}

HRESULT WmaReaderCallback::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE* value, void*)
{
    switch (status) {
    case WMT_OPENED:
        SetEvent(openedEvent);
        return S_OK;
    case WMT_EOF:
    case WMT_STOPPED:
        EndOfRun();
        return S_OK;
    case WMT_ERROR:
        // The reader follows an error in a run with WMT_EOF; the conversion
        // has lost audio and must fail.
        if (runRequested.load())
            Fail(FAILED(hr) ? hr : E_FAIL, "decoding failed for", false);
        return S_OK;
    case WMT_MISSING_CODEC: {
        CLSID codec{};
        HRESULT parsed = CLSIDFromString(reinterpret_cast<LPCWSTR>(value), &codec);
        if (FAILED(parsed))
            return parsed;
        HRESULT downloaded = DownloadCodec(codec);
        return FAILED(downloaded) ? downloaded : S_OK;
    }
    default:
        return S_OK;
    }
}

void WmaReaderCallback::EndOfRun()
{
    // Answers to a stop before the run, and a second answer after the end,
    // hand nothing on.
    if (!runRequested.load() || runEnded.exchange(true)) {
        SetEvent(finishedEvent);
        return;
    }
    if (SUCCEEDED(failure.load())) {
        try {
            // What the last samples left below the next stage's chunk goes
            // on down the chain now, and every stage behind gives up what it
            // still holds.
            int32_t status = Stage::Finish(*next, pending);
            if (status < 0)
                Fail(status, "handing on the end of the audio failed for", false);
        } catch (const std::bad_alloc&) {
            Fail(E_OUTOFMEMORY, "out of memory decoding", false);
        } catch (...) {
            Fail(E_FAIL, "handing on the end of the audio failed for", false);
        }
    }
    SetEvent(finishedEvent); // the last thing done here: Run may return at once
}

HRESULT WmaReaderCallback::OnSample(DWORD output, QWORD time, QWORD, DWORD, INSSBuffer* sample, void*)
{
    HRESULT failed = failure.load();
    if (FAILED(failed))
        return failed; // a sample that was on its way when the reader was stopped
    // Only output 0 was checked and described to the next stage; another
    // stream's PCM would be mixed into it.
    if (output != 0 || runEnded.load())
        return S_OK;
    // The start of the latest sample: milliseconds of source time delivered.
    progressTarget->store(static_cast<int32_t>(static_cast<uint32_t>(time / kUnitsPerMs)));
    try {
        return HandOn(sample);
    } catch (const std::bad_alloc&) {
        Fail(E_OUTOFMEMORY, "out of memory decoding", true);
        return E_OUTOFMEMORY;
    } catch (...) {
        Fail(E_FAIL, "handing on a sample failed for", true);
        return E_FAIL;
    }
}

HRESULT WmaReaderCallback::HandOn(INSSBuffer* sample)
{
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT status = sample ? sample->GetBufferAndLength(&bytes, &length) : E_POINTER;
    if (FAILED(status)) {
        Fail(status, "reading a sample failed for", true);
        return status;
    }
    if (length > 0) {
        std::memcpy(pending.Reserve(length), bytes, length);
        pending.Commit(length);
    }
    if (pending.Length() < gather)
        return S_OK; // gathering; the end of the run hands on the rest

    // Hand on while more than a chunk is pending; a sample that leaves less
    // than a chunk goes on whole (the next stage takes it as a short block).
    const uint32_t chunk = next->InputChunk();
    const bool shortBlock = pending.Length() < chunk;
    int32_t delivered = S_OK;
    for (;;) {
        uint32_t before = pending.Length();
        if (before > chunk || (shortBlock && before > 0))
            delivered = Stage::Deliver(*next, pending);
        else
            break;
        if (delivered < 0) {
            Fail(delivered, "the next stage failed for", true);
            return delivered;
        }
        if (pending.Length() == before)
            break; // nothing taken: wait for more
    }
    return delivered;
}

} // namespace sonomill
