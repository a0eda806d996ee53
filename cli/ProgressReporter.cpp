/*
 * Shows a running conversion's progress on standard error from a worker thread, which polls the
 * library's position and draws a bar or separate lines at fixed intervals. Start launches the
 * worker, and Stop joins it before drawing the last state or clearing the bar, so two threads
 * never draw at once. The pause state is shared under one mutex, and a second mutex with its
 * condition variable serves only to end the wait between polls early.
 */
#include "ProgressReporter.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sonomill.h"

namespace cli {

namespace {

// A negative time means unknown. Hours appear only when needed: 65000 ms gives "01:05" and 3725000
// ms gives "1:02:05".
std::string ClockText(int64_t ms)
{
    if (ms < 0)
        return "--:--";
    int64_t seconds = ms / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

// Returns -1 when the duration is unknown, which callers test as below zero; the cap at 1 covers a
// position past the stated duration.
double Fraction(int64_t doneMs, int64_t durationMs)
{
    if (durationMs <= 0)
        return -1;
    return std::min(1.0, static_cast<double>(doneMs) / static_cast<double>(durationMs));
}

// Asked again at each bar draw, so a resized terminal is followed; 80 columns are assumed when
// standard error has no usable size.
int TerminalWidth()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

constexpr auto kLineInterval = std::chrono::seconds(5);
constexpr auto kBarInterval = std::chrono::milliseconds(200);
constexpr auto kTick = std::chrono::milliseconds(50);

} // namespace

ProgressReporter::ProgressReporter(Style reportStyle, std::string what, int64_t duration)
    : style(reportStyle), label(std::move(what)), durationMs(duration)
{
    auto slash = label.find_last_of('/');
    // A label ending in a slash is kept whole, since cutting it would leave nothing.
    if (slash != std::string::npos && slash + 1 < label.size())
        label.erase(0, slash + 1);
}

ProgressReporter::~ProgressReporter()
{
    // Destroying a thread that is still joinable would terminate the program.
    if (running)
        Stop(false);
}

void ProgressReporter::Start()
{
    started = Clock::now();
    if (style == Style::Quiet)
        return;
    // Set before the thread exists, because the loop ends as soon as it finds this false.
    running = true;
    worker = std::thread([this] { Loop(); });
}

void ProgressReporter::Stop(bool finished, int64_t doneMs)
{
    {
        std::lock_guard<std::mutex> hold(tickLock);
        // Changed under the lock the worker waits with, so the wake-up cannot fall between its
        // test and its sleep. The exchange lets only one call go on to join; later calls return.
        if (!running.exchange(false))
            return;
    }
    ticker.notify_all();
    worker.join();
    if (finished) {
        // A known duration is shown as fully done, whatever the last poll read; otherwise the
        // caller's position is used, or the highest one polled.
        int64_t position = durationMs > 0 ? durationMs : doneMs >= 0 ? doneMs : lastDone.load();
        Draw(position, true);
    } else if (style == Style::Bar) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void ProgressReporter::SetPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        // A repeated pause must not reset the starting time, or the pause so far would be lost.
        if (paused == isPaused)
            return;
        auto now = Clock::now();
        if (paused)
            pausedSince = now;
        else
            pausedBefore += std::chrono::duration_cast<Milliseconds>(now - pausedSince);
        isPaused = paused;
    }
    redraw = true;
}

// Finished pauses plus the one still running; the caller must hold the mutex that guards the pause
// state.
ProgressReporter::Milliseconds ProgressReporter::PausedTime(Clock::time_point now) const
{
    return pausedBefore + (isPaused ? std::chrono::duration_cast<Milliseconds>(now - pausedSince) : Milliseconds(0));
}

std::string ProgressReporter::Status(int64_t doneMs, int64_t duration, Milliseconds elapsed, Milliseconds active,
                                     bool paused)
{
    double fraction = Fraction(doneMs, duration);
    char buffer[64];
    std::string text;
    if (fraction >= 0) {
        std::snprintf(buffer, sizeof buffer, "%3d%%", static_cast<int>(fraction * 100));
        text = buffer;
    } else {
        text = ClockText(doneMs);
    }
    text += "  " + ClockText(elapsed.count()) + " elapsed";
    // Speed leaves out paused time. At 60000 of 240000 ms, with 25000 elapsed and 20000 active, it
    // is 3.0x, and the remaining 180000 ms show as "01:00 left". With no speed yet, the time left
    // is "--:--".
    double speed = active.count() > 0 ? static_cast<double>(doneMs) / static_cast<double>(active.count()) : 0;
    if (fraction >= 0) {
        int64_t left = speed > 0 ? static_cast<int64_t>(static_cast<double>(std::max<int64_t>(duration - doneMs, 0)) / speed)
                                 : -1;
        text += "  " + ClockText(left) + " left";
    }
    std::snprintf(buffer, sizeof buffer, "  %.1fx", speed);
    text += buffer;
    if (paused)
        text += "  paused";
    return text;
}

std::string ProgressReporter::BarLine(const std::string& name, double fraction, const std::string& status, int width)
{
    constexpr int kWidestBar = 30, kNarrowestBar = 10;
    int room = width - 1 - static_cast<int>(status.size()); // the last column would wrap the line
    std::string shown = name;
    // The 4 covers the space after the name, the two brackets and the space after them. With width
    // 80, a status of 40 and a name of 12, room is 39 and the bar gets 23.
    int bar = fraction >= 0 ? std::min(kWidestBar, room - static_cast<int>(shown.size()) - 4) : 0;
    // A long name would squeeze the bar out, so the bar takes its smallest width and the name is
    // cut instead; if that leaves too little for the name, the bar is dropped.
    if (fraction >= 0 && bar < kNarrowestBar)
        bar = room - 4 >= kNarrowestBar + 8 ? kNarrowestBar : 0;
    int labelRoom = room - (bar > 0 ? bar + 4 : 1);
    if (static_cast<int>(shown.size()) > labelRoom)
        shown = labelRoom > 3 ? shown.substr(0, static_cast<size_t>(labelRoom - 3)) + "..." : "";
    std::string line = shown.empty() ? "" : shown + " ";
    if (bar > 0) {
        // Rounded to the nearest cell. The fraction must not exceed 1, or the count of dots would
        // go negative and turn into a huge size.
        int filled = static_cast<int>(fraction * bar + 0.5);
        line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '.') + "] ";
    }
    return line + status;
}

void ProgressReporter::Draw(int64_t doneMs, bool final)
{
    auto now = Clock::now();
    auto elapsed = std::chrono::duration_cast<Milliseconds>(now - started);
    bool paused;
    Milliseconds active;
    {
        // Takes a matching pair of pause values and lets go before writing, so a slow terminal
        // does not hold up a pause request.
        std::lock_guard<std::mutex> hold(lock);
        paused = isPaused;
        active = elapsed - PausedTime(now);
    }
    std::string status = Status(doneMs, durationMs, elapsed, active, paused && !final);
    if (style == Style::Bar) {
        std::string line = BarLine(label, Fraction(doneMs, durationMs), status, TerminalWidth());
        // The line is rewritten in place, and the erase code clears what a longer earlier line
        // left behind; the final newline keeps the finished bar on screen.
        std::fprintf(stderr, "\r%s\033[K%s", line.c_str(), final ? "\n" : "");
    } else if (style == Style::Lines) {
        std::fprintf(stderr, "%s: %s\n", label.c_str(), status.c_str());
    }
    std::fflush(stderr);
}

void ProgressReporter::Loop()
{
    auto interval = style == Style::Bar ? std::chrono::duration_cast<Milliseconds>(kBarInterval)
                                        : std::chrono::duration_cast<Milliseconds>(kLineInterval);
    // The first regular draw comes a full interval after the start, so a short conversion may show
    // only its final state.
    auto nextDraw = Clock::now() + interval;
    while (running) {
        {
            std::unique_lock<std::mutex> hold(tickLock);
            if (ticker.wait_for(hold, kTick, [this] { return !running; }))
                break;
        }
        // Read every tick: after the conversion returns the library reports 0.
        int64_t done = GetFileStatus();
        // Only a higher reading is stored, so the displayed position never runs backwards.
        if (done > lastDone.load())
            lastDone = done;
        auto now = Clock::now();
        // A pause or resume asks for a draw at the next tick, instead of waiting up to five
        // seconds in line style.
        if (now >= nextDraw || redraw.exchange(false)) {
            Draw(lastDone.load(), false);
            nextDraw = now + interval;
        }
    }
}

} // namespace cli
