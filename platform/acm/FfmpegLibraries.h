// FFmpeg's libraries are loaded when a conversion first needs them, not
// with the library: they pull in a hundred more and cost every process
// tens of milliseconds at start. The functions the stand-ins call are
// trampolines (FfmpegFunctions.h) that load on first call; a route that
// needs FFmpeg asks FfmpegProblem() first to fail with a clear reason
// rather than stop the process.
#pragma once

#include <string>

namespace acm {

// Loads FFmpeg's libraries once per process (any thread). "" when they are
// loaded, else why not, e.g. "needs FFmpeg (libavcodec.so.59): not found".
// SONOMILL_FFMPEG_DIR, when set, is the one directory they are loaded from
// (the tests point it at an empty one).
const std::string& FfmpegProblem();

} // namespace acm
