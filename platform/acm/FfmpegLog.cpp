/*
 * Routes FFmpeg's log into one process-wide string that holds the latest error. The callback and
 * the accessors share it under one mutex, and readers get a copy.
 */
#include "acm/FfmpegLog.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace acm {

namespace {

std::mutex lastLock;
std::string& Last()
{
    static std::string last;
    return last;
}

void Collect(void* context, int level, const char* format, va_list arguments)
{
    // Smaller levels are more severe in FFmpeg, so warnings and chattier messages stop here.
    if (level > AV_LOG_ERROR)
        return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A message of nothing but line ends must not overwrite the last real one.
    if (text.empty())
        return;
    std::lock_guard<std::mutex> hold(lastLock);
    Last() = std::move(text);
}

} // namespace

void SilenceFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(Collect); });
}

std::string LastFfmpegMessage()
{
    std::lock_guard<std::mutex> hold(lastLock);
    return Last();
}

void ForgetFfmpegMessage()
{
    std::lock_guard<std::mutex> hold(lastLock);
    Last().clear();
}

void NoteFfmpegMessage(const std::string& text)
{
    std::lock_guard<std::mutex> hold(lastLock);
    Last() = text;
}

} // namespace acm
