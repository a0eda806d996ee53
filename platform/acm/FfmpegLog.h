// FFmpeg reports decoding and set-up trouble on stderr; the library prints
// nothing, so the stand-ins route FFmpeg's log to a collector before they
// first use FFmpeg. The collector keeps the last error it was told, for a
// failure report that wants to say what the codec said.
#pragma once

#include <string>

namespace acm {

// Installs the collector (once per process; any thread).
void SilenceFfmpegLog();
// The last message of error level or worse FFmpeg logged since the
// collector was installed ("" when none), without its line end. Any thread.
std::string LastFfmpegMessage();
// Forgets the last message, so that a new conversion reports only its own.
void ForgetFfmpegMessage();
// Takes `text` as the last message: what the loader says when FFmpeg's
// libraries are not there, for the failure that follows.
void NoteFfmpegMessage(const std::string& text);

} // namespace acm
