/*
 * Opens the libraries of one group with dlopen and points each function's slot at the address
 * dlsym finds, or reports the first thing missing as text. StopOn turns such a text into an abort
 * and does nothing for an empty one.
 */
#include "win32/LazyLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace win32 {

std::string LazyLibraries::Load(const char* what, const char* directoryVariable, std::span<const char* const> sonames,
                                std::span<const Function> functions)
{
    const char* directory = std::getenv(directoryVariable);
    std::vector<void*> handles;
    for (const char* soname : sonames) {
        std::string path = directory ? std::string(directory) + "/" + soname : std::string(soname);
        // The handles are never closed, so an address stored in a slot stays valid for the life of
        // the process.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return "needs " + std::string(what) + " (" + soname + "): not found";
        handles.push_back(handle);
    }
    std::string missing;
    // A missing name does not end the loop: the slots after it are still filled.
    for (const Function& function : functions) {
        if (void* address = dlsym(handles[function.library], function.name))
            __atomic_store_n(function.slot, address, __ATOMIC_RELEASE);
        else if (missing.empty())
            missing = "needs " + std::string(what) + "'s " + function.name + " (" + sonames[function.library] +
                      "): not found";
    }
    return missing;
}

void LazyLibraries::StopOn(const std::string& problem)
{
    if (problem.empty())
        return;
    std::fprintf(stderr, "sonomill: a conversion %s\n", problem.c_str());
    std::abort();
}

} // namespace win32
