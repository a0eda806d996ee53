/*
 * Turns reader calls from any thread into queued commands that one worker thread carries out, and
 * makes the callbacks from that thread with the lock released, so a callback may call back in. A
 * file goes through Open, WMT_OPENED, Start, samples, WMT_EOF or WMT_STOPPED, Close and
 * WMT_CLOSED. The lock guards the queue, the flags and the outputs; the decoder is touched by the
 * worker thread alone and needs none. A running delivery checks the queue before each chunk, so
 * any new command ends it.
 */
#include "wmf/ReaderWorker.h"

#include <cstring>
#include <new>
#include <system_error>

#include "wmf/MediaProps.h"
#include "wmf/NssBuffer.h"

namespace wmf {

std::shared_ptr<ReaderWorker> ReaderWorker::Create()
{
    std::shared_ptr<ReaderWorker> worker(new (std::nothrow) ReaderWorker());
    if (!worker)
        return nullptr;
    try {
        // The thread keeps the worker alive until it ends, so that a reader
        // released from within a callback can let it finish by itself.
        std::lock_guard<std::mutex> hold(worker->lock);
        // Main takes the lock first, so holding it here keeps the thread from running a command
        // before `thread` and `workerId` are set.
        worker->thread = std::thread([self = worker] { self->Main(); });
        worker->workerId = worker->thread.get_id();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return worker;
}

void ReaderWorker::Shutdown()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set under the lock though atomic: otherwise the worker could test it, find it false and
        // miss the notify just before it sleeps.
        quit = true;
    }
    wake.notify_all();
    // Close callers must not wait for an answer that the ending thread will not give.
    closed.notify_all();
    if (!thread.joinable())
        return;
    // A thread cannot join itself, so from within a callback it is let go and leaves Main once the
    // callback has returned.
    if (OnWorker())
        thread.detach();
    else
        thread.join();
}

// ---- calls from any thread ------------------------------------------------------

HRESULT ReaderWorker::Open(LPCWSTR path, IWMReaderCallback* newCallback, void* context)
{
    if (!path || !newCallback)
        return E_INVALIDARG;
    Command command;
    command.kind = Kind::Open;
    command.path = path;
    command.context = context;
    // Taken before the lock, so that no foreign code runs under it; the reference passes to
    // `callback`, or is given back below when a file is already attached.
    newCallback->AddRef();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!attached) {
            attached = true;
            state = FileState::Opening;
            callback = newCallback;
            outputs.clear();
            commands.push_back(std::move(command));
            wake.notify_all();
            return S_OK;
        }
    }
    newCallback->Release();
    return NS_E_INVALID_REQUEST;
}

HRESULT ReaderWorker::Close()
{
    std::unique_lock<std::mutex> hold(lock);
    if (!attached)
        return NS_E_INVALID_REQUEST;
    if (!closeQueued) {
        Command command;
        command.kind = Kind::Close;
        commands.push_back(std::move(command));
        closeQueued = true;
        wake.notify_all();
    }
    // Within a callback the close can only follow when the callback returns.
    if (OnWorker())
        return S_OK;
    // Counted, as `attached` would not do: DoClose clears it before WMT_CLOSED is delivered, and
    // an Open from that callback sets it again. With 2 closes answered, this call waits for the
    // third, or for quit.
    uint64_t answer = closesAnswered + 1;
    closed.wait(hold, [&] { return closesAnswered >= answer || quit; });
    return S_OK;
}

// The caller must hold the lock. A queued Close does not matter here: outputs stay readable until
// DoClose clears them.
HRESULT ReaderWorker::OutputsReady(DWORD output) const
{
    if (!attached || state == FileState::Opening || state == FileState::None)
        return NS_E_INVALID_REQUEST;
    if (state == FileState::Failed)
        return openResult;
    return output < outputs.size() ? S_OK : E_INVALIDARG;
}

HRESULT ReaderWorker::GetOutputCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(lock);
    HRESULT hr = OutputsReady(0);
    // An open file with no outputs fails the index check for output 0; for a count that is a
    // success with 0.
    if (hr == E_INVALIDARG)
        hr = S_OK;
    *count = SUCCEEDED(hr) ? static_cast<DWORD>(outputs.size()) : 0;
    return hr;
}

HRESULT ReaderWorker::GetOutputProps(DWORD output, IWMOutputMediaProps** props)
{
    if (!props)
        return E_POINTER;
    *props = nullptr;
    MediaType type;
    bool audio = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        HRESULT hr = OutputsReady(output);
        if (FAILED(hr))
            return hr;
        type = outputs[output].type;
        audio = outputs[output].audio;
    }
    *props = new (std::nothrow) MediaProps(type, audio ? u"Audio" : u"Video");
    return *props ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReaderWorker::SetOutputProps(DWORD output, IWMOutputMediaProps* props)
{
    MediaType type;
    // Runs another object's methods, so it comes before the lock.
    HRESULT hr = type.ReadFrom(props);
    if (FAILED(hr))
        return hr;
    bool pcm = IsUsablePcm(type, 2, false);
    std::lock_guard<std::mutex> hold(lock);
    hr = OutputsReady(output);
    if (FAILED(hr))
        return hr;
    if (!Usable())
        return NS_E_INVALID_REQUEST;
    if (!outputs[output].audio || !pcm)
        return NS_E_INVALID_OUTPUT_FORMAT;
    // Normalised, so that GetOutputProps gives a consistent record.
    outputs[output].type = MediaType::Pcm(type.Wave()->nSamplesPerSec, type.Wave()->nChannels, 16);
    return S_OK;
}

HRESULT ReaderWorker::Start(QWORD start, QWORD duration, float rate, void* context)
{
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock);
    // A Start during Opening is accepted and runs after the open; if that open then fails, DoRun
    // finds no decoder and reports the error.
    if (!Usable() || state == FileState::Failed)
        return NS_E_INVALID_REQUEST;
    Command command;
    command.kind = Kind::Start;
    command.start = start;
    command.duration = duration;
    command.context = context;
    commands.push_back(std::move(command));
    paused = false;
    wake.notify_all();
    return S_OK;
}

HRESULT ReaderWorker::Stop()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!Usable())
        return NS_E_INVALID_REQUEST;
    Command command;
    // The queued command itself ends the run in MayDeliver; Main then takes it and reports
    // WMT_STOPPED, even if nothing was running.
    command.kind = Kind::Stop;
    commands.push_back(std::move(command));
    wake.notify_all();
    return S_OK;
}

HRESULT ReaderWorker::Pause()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!Usable())
        return NS_E_INVALID_REQUEST;
    // No wake is needed: the worker reads the flag before its next chunk, and a sample already
    // under way can still arrive.
    paused = true;
    return S_OK;
}

HRESULT ReaderWorker::Resume()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!Usable())
        return NS_E_INVALID_REQUEST;
    paused = false;
    wake.notify_all();
    return S_OK;
}

HRESULT ReaderWorker::GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                         WORD* length)
{
    std::lock_guard<std::mutex> hold(lock);
    HRESULT hr = OutputsReady(0);
    if (FAILED(hr) && hr != E_INVALIDARG)
        return hr;
    return header.Get(streamNumber, name, type, value, length);
}

// ---- the worker's thread ----------------------------------------------------------

void ReaderWorker::Main()
{
    for (;;) {
        Command command;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return quit || !commands.empty(); });
            if (quit)
                break;
            command = std::move(commands.front());
            commands.pop_front();
        }
        switch (command.kind) {
        case Kind::Open: DoOpen(command); break;
        case Kind::Start: DoRun(command); break;
        case Kind::Stop: Report(WMT_STOPPED, S_OK, nullptr); break;
        case Kind::Close: DoClose(); break;
        }
    }
    // The reader is gone: give back the callback, without a word to it.
    decoder.reset();
    IWMReaderCallback* last = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        last = callback;
        callback = nullptr;
        attached = false;
    }
    if (last)
        last->Release();
}

IWMReaderCallback* ReaderWorker::CurrentCallback()
{
    std::lock_guard<std::mutex> hold(lock);
    return callback;
}

void ReaderWorker::Report(WMT_STATUS status, HRESULT hr, void* context, WMT_ATTR_DATATYPE type, BYTE* value)
{
    // The callback may only change on this thread (Open sets it while none is
    // attached, and nothing is reported then), so it stays valid for the call.
    IWMReaderCallback* target = CurrentCallback();
    if (target && !quit)
        target->OnStatus(status, hr, type, value, context);
}

void ReaderWorker::DoOpen(const Command& command)
{
    auto opened = std::make_unique<AsfDecoder>();
    HRESULT hr = opened->Open(command.path);
    std::vector<ReaderOutput> found;
    HeaderAttributes attributes;
    if (SUCCEEDED(hr)) {
        found = opened->Outputs();
        attributes = opened->Header();
    }
    {
        // Published before any report, so that a callback can ask for the outputs at once.
        std::lock_guard<std::mutex> hold(lock);
        state = SUCCEEDED(hr) ? FileState::Open : FileState::Failed;
        openResult = hr;
        outputs = found;
        header = attributes;
    }
    if (SUCCEEDED(hr))
        decoder = std::move(opened);
    for (const ReaderOutput& output : found) {
        if (!output.audio || output.decodable != NS_E_AUDIO_CODEC_NOT_INSTALLED)
            continue;
        // The class identifier of the missing codec: the wave-format subtype
        // of the stream's format tag.
        WCHAR text[40] = {};
        // A braced GUID is 38 characters, 39 with its terminator, so 40 are enough. The text lives
        // on this stack and is good only during the callback.
        StringFromGUID2(WaveFormatSubtype(output.formatTag), text, 40);
        Report(WMT_MISSING_CODEC, NS_E_AUDIO_CODEC_NOT_INSTALLED, command.context, WMT_TYPE_STRING,
               reinterpret_cast<BYTE*>(text));
    }
    Report(WMT_OPENED, hr, command.context);
}

bool ReaderWorker::MayDeliver()
{
    std::unique_lock<std::mutex> hold(lock);
    // A command ends the wait even while paused; otherwise Stop or Close would hang until Resume.
    wake.wait(hold, [&] { return quit || !commands.empty() || !paused; });
    return !quit && commands.empty();
}

void ReaderWorker::DoRun(const Command& command)
{
    void* context = command.context;
    HRESULT hr = NS_E_INVALID_REQUEST;
    if (decoder) {
        std::vector<ReaderOutput> formats;
        {
            std::lock_guard<std::mutex> hold(lock);
            // A snapshot: SetOutputProps during a run takes effect at the next Start.
            formats = outputs;
        }
        for (DWORD i = 0; i < formats.size(); ++i)
            if (const WAVEFORMATEX* wave = formats[i].type.Wave())
                decoder->SetOutputFormat(i, wave->nSamplesPerSec, wave->nChannels);
        hr = decoder->Restart(command.start, command.duration);
    }
    if (FAILED(hr)) {
        Report(WMT_ERROR, hr, context);
        Report(WMT_EOF, hr, context);
        return;
    }
    Report(WMT_STARTED, S_OK, context);
    DecodedChunk chunk;
    DWORD flags = WM_SF_CLEANPOINT | WM_SF_DISCONTINUITY;
    for (;;) {
        if (!MayDeliver()) {
            // A Close ends the run as a Stop would, then closes.
            bool closing = false;
            {
                std::lock_guard<std::mutex> hold(lock);
                // A Stop at the front reports WMT_STOPPED itself in Main, and a new Start ends
                // this run without a report; only Close needs it said here.
                closing = !quit && !commands.empty() && commands.front().kind == Kind::Close;
            }
            if (closing)
                Report(WMT_STOPPED, S_OK, nullptr);
            return;
        }
        hr = decoder->Next(chunk);
        // S_FALSE counts as success to SUCCEEDED, so the end is tested before a buffer is made.
        if (hr == S_FALSE) {
            Report(WMT_EOF, S_OK, context);
            return;
        }
        NssBuffer* sample = SUCCEEDED(hr) ? NssBuffer::Create(static_cast<DWORD>(chunk.length)) : nullptr;
        if (SUCCEEDED(hr) && !sample)
            hr = E_OUTOFMEMORY;
        if (FAILED(hr)) {
            Report(WMT_ERROR, hr, context);
            Report(WMT_EOF, hr, context);
            return;
        }
        // The sample gets its own copy, so a callback may keep it by AddRef while the run goes on
        // to the next chunk.
        std::memcpy(sample->Data(), chunk.bytes, chunk.length);
        IWMReaderCallback* target = CurrentCallback();
        if (target && !quit)
            target->OnSample(chunk.output, chunk.time, chunk.duration, flags, sample, context);
        sample->Release();
        // Only the first sample after a Start is marked as a discontinuity.
        flags = WM_SF_CLEANPOINT;
    }
}

void ReaderWorker::DoClose()
{
    decoder.reset();
    IWMReaderCallback* closing = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        closing = callback;
        callback = nullptr;
        // Cleared before WMT_CLOSED, so the callback may Open the next file from there.
        attached = false;
        closeQueued = false;
        paused = false;
        state = FileState::None;
        outputs.clear();
    }
    if (closing) {
        if (!quit)
            closing->OnStatus(WMT_CLOSED, S_OK, WMT_TYPE_DWORD, nullptr, nullptr);
        closing->Release();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        // Counted after the callback and its Release, so that, short of a quit, a waiting Close
        // returns only when both are done.
        ++closesAnswered;
    }
    closed.notify_all();
}

} // namespace wmf
