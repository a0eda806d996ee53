/*
 * Loads each codec library at most once per process and remembers the outcome as a text, empty on
 * success. CodecProblem is the way in for routes, sonomill_codec_load for a call through a slot
 * not yet filled; both end in the same once-only Load. With trampolines built, CodecFunctions.h is
 * expanded twice, first to declare the slots and then to list them by library.
 */
#include "core/CodecLibraries.h"

#include <cstddef>
#include <mutex>
#include <vector>

#include "win32/LazyLibraries.h"

#ifdef SONOMILL_LAZY_TRAMPOLINES
#define SONOMILL_CODEC_FUNCTION(library, name) extern "C" void* sonomill_slot_##name;
#include "core/CodecFunctions.h"
#undef SONOMILL_CODEC_FUNCTION
#endif

namespace sonomill {

namespace {

// Must equal the number of CodecLibrary values, which index both kCodecs and the table of
// outcomes.
constexpr size_t kLibraries = 5;

struct Codec {
    const char* name; // in reasons
    const char* soname;
};

// By CodecLibrary. The sonames are the ABIs the headers describe.
const Codec kCodecs[kLibraries] = {
    {"libmpg123", "libmpg123.so.0"}, {"libsoxr", "libsoxr.so.0"},           {"libogg", "libogg.so.0"},
    {"libvorbis", "libvorbis.so.0"}, {"libvorbisenc", "libvorbisenc.so.2"},
};

#ifdef SONOMILL_LAZY_TRAMPOLINES
using enum CodecLibrary;
const win32::LazyLibraries::Function kFunctions[] = {
#define SONOMILL_CODEC_FUNCTION(library, name) {#name, &sonomill_slot_##name, static_cast<size_t>(library)},
#include "core/CodecFunctions.h"
#undef SONOMILL_CODEC_FUNCTION
};
#else
// Without trampolines there are no slots to fill, so the list is empty.
const std::span<const win32::LazyLibraries::Function> kFunctions;
#endif

std::string Load(size_t library)
{
    // The library's own functions, each found in the one soname loaded.
    std::vector<win32::LazyLibraries::Function> functions;
    // The third field changes meaning here: in kFunctions it is the CodecLibrary, in the copy the
    // index into the soname list, which has one entry, so 0.
    for (const auto& function : kFunctions)
        if (function.library == library)
            functions.push_back({function.name, function.slot, 0});
    const char* const soname[] = {kCodecs[library].soname};
    return win32::LazyLibraries::Load(kCodecs[library].name, "SONOMILL_CODEC_DIR", soname, functions);
}

} // namespace

const std::string& CodecProblem(CodecLibrary library)
{
    struct Loaded {
        std::once_flag once;
        std::string problem;
    };
    static Loaded loaded[kLibraries];
    const auto index = static_cast<size_t>(library);
    // Concurrent callers wait for the first to finish. A failure is kept as well: a library that
    // did not load is not tried again. The returned reference stays valid because the table is
    // static.
    std::call_once(loaded[index].once, [&] { loaded[index].problem = Load(index); });
    return loaded[index].problem;
}

const std::string& CodecProblem(std::initializer_list<CodecLibrary> libraries)
{
    static const std::string none;
    // Stops at the first problem, so the libraries after it are not loaded by this call.
    for (CodecLibrary library : libraries)
        if (const std::string& problem = CodecProblem(library); !problem.empty())
            return problem;
    return none;
}

} // namespace sonomill

// The trampolines' first call into a library: the one that holds the
// function whose slot was called through.
extern "C" __attribute__((visibility("hidden"))) void sonomill_codec_load(void** slot)
{
    // The slot's address is the only clue to the library, so it is looked up in the list.
    for (const auto& function : sonomill::kFunctions)
        if (function.slot == slot)
            win32::LazyLibraries::StopOn(sonomill::CodecProblem(static_cast<sonomill::CodecLibrary>(function.library)));
}
