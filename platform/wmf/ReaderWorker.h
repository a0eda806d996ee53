// The reader's state and its thread: commands from any thread are queued and
// carried out, with every callback, on the one thread the worker owns.
// Internal; Reader is its COM face.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wmf/AsfDecoder.h"

namespace wmf {

class ReaderWorker : public std::enable_shared_from_this<ReaderWorker> {
public:
    // A worker with its thread running; null when no thread can be started.
    static std::shared_ptr<ReaderWorker> Create();
    ReaderWorker() = default;
    ReaderWorker(const ReaderWorker&) = delete;
    ReaderWorker& operator=(const ReaderWorker&) = delete;

    // The IWMReader calls (see Wmf.h).
    HRESULT Open(LPCWSTR path, IWMReaderCallback* callback, void* context);
    HRESULT Close();
    HRESULT GetOutputCount(DWORD* outputs);
    HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props);
    HRESULT SetOutputProps(DWORD output, IWMOutputMediaProps* props);
    HRESULT Start(QWORD start, QWORD duration, float rate, void* context);
    HRESULT Stop();
    HRESULT Pause();
    HRESULT Resume();
    // The IWMHeaderInfo call.
    HRESULT GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                               WORD* length);

    // Ends the thread at the next point between callbacks: waits for it, or,
    // called on the thread itself (from a callback), lets it end by itself.
    // No callback is made after it (but the callback's Release).
    void Shutdown();

private:
    enum class Kind { Open, Start, Stop, Close };
    struct Command {
        Kind kind = Kind::Stop;
        std::u16string path; // Open
        QWORD start = 0;     // Start
        QWORD duration = 0;  // Start
        void* context = nullptr;
    };
    enum class FileState { None, Opening, Open, Failed };

    void Main();
    void DoOpen(const Command& command);
    void DoRun(const Command& command);
    void DoClose();
    // Waits while paused; false when the run must end (a command, a quit).
    bool MayDeliver();
    void Report(WMT_STATUS status, HRESULT hr, void* context, WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD,
                BYTE* value = nullptr);
    IWMReaderCallback* CurrentCallback();
    bool OnWorker() const { return std::this_thread::get_id() == workerId; }
    // Open and no Close queued: Start, Stop, Pause and the rest may go on.
    bool Usable() const { return attached && !closeQueued; }
    HRESULT OutputsReady(DWORD output) const;

    std::mutex lock;
    std::condition_variable wake;   // the worker: a command, a resume, the quit
    std::condition_variable closed; // Close callers: a close answered
    std::deque<Command> commands;
    std::atomic<bool> quit{false};
    bool paused = false;
    bool attached = false;    // an Open not yet answered by WMT_CLOSED
    bool closeQueued = false;
    uint64_t closesAnswered = 0;
    FileState state = FileState::None;
    HRESULT openResult = S_OK;
    IWMReaderCallback* callback = nullptr; // one reference, from Open until the close
    std::vector<ReaderOutput> outputs;     // what the API reports, SetOutputProps included
    HeaderAttributes header;               // of the open file
    std::unique_ptr<AsfDecoder> decoder;   // the worker's only
    std::thread thread;
    std::thread::id workerId;
};

} // namespace wmf
