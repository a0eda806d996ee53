// Shows how far a conversion is, from GetFileStatus, on stderr: a bar that
// redraws itself on a terminal (fitted to its width), a line every few
// seconds otherwise, nothing when quiet. Runs its own thread between Start
// and Stop; SetPaused may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

class ProgressReporter {
public:
    enum class Style { Bar, Lines, Quiet };
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;

    // `label` names the output; `durationMs` is the source's playing time,
    // or -1 when unknown.
    ProgressReporter(Style style, std::string label, int64_t durationMs);
    ~ProgressReporter();

    void Start();
    // Ends the display. A finished conversion shows its last state, with
    // `doneMs` as the position when the duration was unknown (-1: the last
    // position seen); a failed or cancelled one clears the bar, so that the
    // reason follows on a clean line.
    void Stop(bool finished, int64_t doneMs = -1);
    // Shows the new state at once; time spent paused does not count in the
    // speed.
    void SetPaused(bool paused);

    // The status text: percent (or position), elapsed, time left, speed as a
    // multiple of real time, "paused". `active` is the elapsed time without
    // the pauses.
    static std::string Status(int64_t doneMs, int64_t durationMs, Milliseconds elapsed, Milliseconds active,
                              bool paused);
    // "label [####....] status", at most `width` columns: the bar shrinks
    // first, then the label.
    static std::string BarLine(const std::string& label, double fraction, const std::string& status, int width);

private:
    void Loop();
    void Draw(int64_t doneMs, bool final);
    Milliseconds PausedTime(Clock::time_point now) const; // under lock

    Style style;
    std::string label;
    int64_t durationMs;
    std::atomic<bool> running{false};
    std::mutex tickLock; // with `ticker`: Stop wakes the loop at once
    std::condition_variable ticker;
    std::atomic<bool> redraw{false};
    std::atomic<int64_t> lastDone{0};
    Clock::time_point started;
    std::mutex lock; // the pause bookkeeping below
    bool isPaused = false;
    Clock::time_point pausedSince;
    Milliseconds pausedBefore{0};
    std::thread worker;
};

} // namespace cli
