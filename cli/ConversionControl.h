// The host's side of a running conversion: Ctrl-C (SIGINT) and SIGTERM cancel
// it with code 1, SIGUSR1 and the 'p' key (on a terminal) toggle its pause.
// Signals are taken by a thread of its own (they are blocked in every other
// thread), so the library is called from there, never from a handler.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

struct termios;

namespace cli {

class ConversionControl {
public:
    // Blocks the signals in the calling thread (and so in threads started
    // after it); call before starting any other thread.
    ConversionControl();
    ~ConversionControl();

    // Starts listening; `onPause` is told the new pause state.
    void Start(std::function<void(bool paused)> onPause);
    // Stops listening and restores the terminal.
    void Stop();
    bool Cancelled() const { return cancelled; }

private:
    void SignalLoop();
    void KeyLoop();

    std::function<void(bool)> onPause;
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};
    std::thread signals;
    std::thread keys;
    bool terminalChanged = false;
    termios* savedTerminal = nullptr;
};

} // namespace cli
