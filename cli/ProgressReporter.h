// Shows how far a conversion is, from GetFileStatus, on stderr: a bar that
// redraws itself on a terminal, a line every few seconds otherwise, nothing
// when quiet. Runs its own thread between Start and Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace cli {

class ProgressReporter {
public:
    enum class Style { Bar, Lines, Quiet };

    // `durationMs` is the source's playing time, or -1 when unknown.
    ProgressReporter(Style style, std::string label, int64_t durationMs);
    ~ProgressReporter();

    void Start();
    // Ends the display: a finished conversion shows its last state, a failed
    // or cancelled one clears the bar.
    void Stop(bool finished);
    void SetPaused(bool paused) { isPaused = paused; }

    // The text of one report, for a position of `doneMs` after `elapsed`.
    static std::string Describe(int64_t doneMs, int64_t durationMs, std::chrono::milliseconds elapsed, bool paused,
                                int barWidth);

private:
    void Loop();
    void Draw(int64_t doneMs, bool final);

    Style style;
    std::string label;
    int64_t durationMs;
    std::atomic<bool> isPaused{false};
    std::atomic<bool> running{false};
    std::chrono::steady_clock::time_point started;
    std::thread worker;
};

} // namespace cli
