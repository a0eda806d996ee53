// Shared libraries loaded when a conversion first needs them rather than
// with the library: every one the loader maps at start-up costs each
// process that only probes or copies a WAV. Each function the code calls
// from such a group is a trampoline under the function's own name
// (LazyTrampolines.inc) that jumps through a slot; the slot starts at a
// stub that loads the group, which fills every slot, and jumps on. Call
// sites stay as if the libraries were linked.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace win32 {

class LazyLibraries {
public:
    // A function of the group: its name, its trampoline's slot and the
    // index, in the group's list of sonames, of the library that holds it.
    struct Function {
        const char* name;
        void** slot;
        size_t library;
    };

    // Opens `sonames` in order (the order of their dependencies) with
    // RTLD_NOW | RTLD_LOCAL, then fills every slot of `functions` with a
    // release store. "" when all are there, else the first reason, e.g.
    // "needs FFmpeg (libavcodec.so.59): not found" or "needs FFmpeg's
    // av_read_frame (libavformat.so.59): not found"; `what` names the group.
    // When the environment sets `directoryVariable`, that directory is the
    // one the libraries are loaded from (the tests point it at an empty one).
    // Each group calls it once, from its own ...Problem(), which any thread
    // may call first.
    static std::string Load(const char* what, const char* directoryVariable, std::span<const char* const> sonames,
                            std::span<const Function> functions);

    // The trampolines' first call into a group whose route did not ask its
    // ...Problem() first: with no way to fail, a `problem` stops the process
    // with the reason on stderr.
    static void StopOn(const std::string& problem);
};

} // namespace win32
