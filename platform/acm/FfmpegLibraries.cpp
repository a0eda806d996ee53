#include "acm/FfmpegLibraries.h"

#include "acm/FfmpegLog.h"
#include "win32/LazyLibraries.h"

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
}

#ifdef SONOMILL_LAZY_TRAMPOLINES
#define SONOMILL_FFMPEG_FUNCTION(library, name) extern "C" void* sonomill_slot_##name;
#include "acm/FfmpegFunctions.h"
#undef SONOMILL_FFMPEG_FUNCTION
#endif

namespace acm {

namespace {

// In the order of their dependencies; FfmpegFunctions.h names them so.
enum Library { avutil, swresample, avcodec, avformat };
const char* const kSonames[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

#ifdef SONOMILL_LAZY_TRAMPOLINES
const win32::LazyLibraries::Function kFunctions[] = {
#define SONOMILL_FFMPEG_FUNCTION(library, name) {#name, &sonomill_slot_##name, library},
#include "acm/FfmpegFunctions.h"
#undef SONOMILL_FFMPEG_FUNCTION
};
#else
// Linked: the libraries are opened only to tell whether they are there.
const std::span<const win32::LazyLibraries::Function> kFunctions;
#endif

std::string Load()
{
    std::string problem = win32::LazyLibraries::Load("FFmpeg", "SONOMILL_FFMPEG_DIR", kSonames, kFunctions);
    // FFmpeg logs to stderr until told otherwise; the library prints nothing.
    if (problem.empty())
        SilenceFfmpegLog();
    return problem;
}

} // namespace

const std::string& FfmpegProblem()
{
    static const std::string problem = Load();
    if (!problem.empty())
        NoteFfmpegMessage(problem); // each route that asks fails next, with this reason
    return problem;
}

} // namespace acm

// The trampolines' first call.
extern "C" __attribute__((visibility("hidden"))) void sonomill_ffmpeg_load(void**)
{
    win32::LazyLibraries::StopOn(acm::FfmpegProblem());
}
