#include "acm/FfmpegLibraries.h"

#include "acm/FfmpegLog.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
}

#if defined(__x86_64__) && defined(__ELF__)
#define SONOMILL_FFMPEG_TRAMPOLINES 1
#define SONOMILL_FFMPEG_FUNCTION(library, name) extern "C" void* sonomill_slot_##name;
#include "acm/FfmpegFunctions.h"
#undef SONOMILL_FFMPEG_FUNCTION
#endif

namespace acm {

namespace {

struct Library {
    const char* soname;
    void* handle;
};

// In the order of their dependencies.
Library avutil{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr};
Library swresample{"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), nullptr};
Library avcodec{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr};
Library avformat{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr};

std::string Open(Library& library)
{
    std::string path = library.soname;
    if (const char* directory = std::getenv("SONOMILL_FFMPEG_DIR"))
        path = std::string(directory) + "/" + library.soname;
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return library.handle ? std::string() : "needs FFmpeg (" + std::string(library.soname) + "): not found";
}

std::string Load()
{
    for (Library* library : {&avutil, &swresample, &avcodec, &avformat})
        if (std::string problem = Open(*library); !problem.empty())
            return problem;
#ifdef SONOMILL_FFMPEG_TRAMPOLINES
    std::string missing;
#define SONOMILL_FFMPEG_FUNCTION(library, name)                                   \
    if (void* address = dlsym(library.handle, #name))                             \
        __atomic_store_n(&sonomill_slot_##name, address, __ATOMIC_RELEASE);       \
    else if (missing.empty())                                                     \
        missing = "needs FFmpeg's " #name " (" + std::string(library.soname) + "): not found";
#include "acm/FfmpegFunctions.h"
#undef SONOMILL_FFMPEG_FUNCTION
    if (!missing.empty())
        return missing;
#endif
    // FFmpeg logs to stderr until told otherwise; the library prints nothing.
    SilenceFfmpegLog();
    return {};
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

// The trampolines' first call: a route that reaches FFmpeg without asking
// FfmpegProblem() first has no way to fail, so it stops with the reason.
extern "C" __attribute__((visibility("hidden"))) void sonomill_ffmpeg_load()
{
    const std::string& problem = acm::FfmpegProblem();
    if (problem.empty())
        return;
    std::fprintf(stderr, "sonomill: a conversion %s\n", problem.c_str());
    std::abort();
}
