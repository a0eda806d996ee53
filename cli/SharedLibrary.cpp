/*
 * Wraps dlopen and dlsym, storing the error text of a failed call for the caller to report.
 */
#include "SharedLibrary.h"

#include <dlfcn.h>

namespace cli {

SharedLibrary::SharedLibrary(const std::string& name)
{
    handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        failure = ::dlerror();
}

void* SharedLibrary::Address(const char* name)
{
    // Leaves the load's own error in place as the reason.
    if (!handle)
        return nullptr;
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (!address) {
        const char* error = ::dlerror();
        failure = error ? error : std::string(name) + ": not found";
    }
    return address;
}

} // namespace cli
