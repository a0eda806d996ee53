#include "ProgressReporter.h"

#include <cstdio>

#include "sonomill.h"

namespace cli {

namespace {

std::string Clock(int64_t ms)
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

constexpr auto kLineInterval = std::chrono::seconds(5);
constexpr auto kBarInterval = std::chrono::milliseconds(200);

} // namespace

ProgressReporter::ProgressReporter(Style reportStyle, std::string what, int64_t duration)
    : style(reportStyle), label(std::move(what)), durationMs(duration)
{
}

ProgressReporter::~ProgressReporter()
{
    if (running)
        Stop(false);
}

void ProgressReporter::Start()
{
    started = std::chrono::steady_clock::now();
    if (style == Style::Quiet)
        return;
    running = true;
    worker = std::thread([this] { Loop(); });
}

void ProgressReporter::Stop(bool finished)
{
    if (!running)
        return;
    running = false;
    worker.join();
    if (finished) {
        Draw(durationMs > 0 ? durationMs : GetFileStatus(), true);
    } else if (style == Style::Bar) {
        std::fprintf(stderr, "\r\033[K"); // the reason follows on a clean line
        std::fflush(stderr);
    }
}

std::string ProgressReporter::Describe(int64_t doneMs, int64_t duration, std::chrono::milliseconds elapsed,
                                       bool paused, int barWidth)
{
    std::string text;
    double fraction = duration > 0 ? static_cast<double>(doneMs) / static_cast<double>(duration) : -1;
    if (fraction > 1)
        fraction = 1;
    if (barWidth > 0 && fraction >= 0) {
        int filled = static_cast<int>(fraction * barWidth + 0.5);
        text += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '.') + "] ";
    }
    char buffer[160];
    if (fraction >= 0)
        std::snprintf(buffer, sizeof buffer, "%3d%%", static_cast<int>(fraction * 100));
    else
        std::snprintf(buffer, sizeof buffer, "%s", Clock(doneMs).c_str());
    text += buffer;
    text += "  " + Clock(elapsed.count()) + " elapsed";
    double speed = elapsed.count() > 0 ? static_cast<double>(doneMs) / static_cast<double>(elapsed.count()) : 0;
    if (fraction >= 0) {
        int64_t left = speed > 0 ? static_cast<int64_t>(static_cast<double>(duration - doneMs) / speed) : -1;
        text += "  " + Clock(left) + " left";
    }
    std::snprintf(buffer, sizeof buffer, "  %.1fx", speed);
    text += buffer;
    if (paused)
        text += "  [paused]";
    return text;
}

void ProgressReporter::Draw(int64_t doneMs, bool final)
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (style == Style::Bar) {
        std::string line = Describe(doneMs, durationMs, elapsed, isPaused, 30);
        std::fprintf(stderr, "\r%s %s\033[K%s", label.c_str(), line.c_str(), final ? "\n" : "");
    } else if (style == Style::Lines) {
        std::string line = Describe(doneMs, durationMs, elapsed, isPaused, 0);
        std::fprintf(stderr, "%s: %s\n", label.c_str(), line.c_str());
    }
    std::fflush(stderr);
}

void ProgressReporter::Loop()
{
    auto interval = style == Style::Bar ? std::chrono::duration_cast<std::chrono::milliseconds>(kBarInterval)
                                        : std::chrono::duration_cast<std::chrono::milliseconds>(kLineInterval);
    auto nextDraw = std::chrono::steady_clock::now() + (style == Style::Bar ? kBarInterval : kLineInterval);
    while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto now = std::chrono::steady_clock::now();
        if (now >= nextDraw) {
            Draw(GetFileStatus(), false);
            nextDraw = now + interval;
        }
    }
}

} // namespace cli
