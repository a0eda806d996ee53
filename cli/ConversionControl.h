// The host's side of a running conversion: Ctrl-C (SIGINT), SIGTERM, SIGHUP
// and SIGQUIT (Ctrl-\) cancel it with code 1, SIGUSR1 and the 'p' key (on a
// terminal, in the foreground) toggle its pause.
//
// Signals are taken by a thread of its own (they are blocked in every other
// thread), so the library is called from there, never from a handler. The
// library forgets a Cancel or Pause made before its stages have started, so
// a cancel is repeated until the conversion has returned, and a pause is
// applied once the conversion reports progress. A second cancelling signal
// does not wait for the library: the command cleans up and exits with 130
// from the listening thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

struct termios;

namespace cli {

class ConversionControl {
public:
    // Blocks the signals in the calling thread (and so in threads started
    // after it); construct it before any other thread is started, and early,
    // so that a signal that comes while the command prepares is kept.
    ConversionControl();
    ~ConversionControl();

    // Starts listening; `onPause` is told (on the listening thread) each time
    // the conversion becomes paused or running.
    void Start(std::function<void(bool paused)> onPause);
    // What a second cancelling signal does before the command exits (on the
    // listening thread, while the conversion may still run). Set before Start.
    void OnAbandon(std::function<void()> cleanUp) { onAbandon = std::move(cleanUp); }
    // Stops listening and restores the terminal. Call after ConvertFile returns.
    void Stop();
    bool Cancelled() const { return cancelled; }

private:
    void TakeSignal(int signal);
    void SignalLoop();
    void KeyLoop();
    // Calls Cancel or Pause as the requests say, from the listening thread.
    void Apply();
    // Cleans up, restores the terminal and exits the process with 130.
    [[noreturn]] void Abandon();

    std::function<void(bool)> onPause;
    std::function<void()> onAbandon;
    int cancels = 0; // cancelling signals taken (listening thread, or before it starts)
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> wantPaused{0}; // what the user asked for: 1 paused
    bool paused = false;                 // what the library was last told (listening thread only)
    std::thread signals;
    std::thread keys;
    bool terminalChanged = false;
    termios* savedTerminal = nullptr;
};

} // namespace cli
