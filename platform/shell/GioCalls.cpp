#include "shell/GioCalls.h"

#include <dlfcn.h>

namespace shell {

namespace {

template <typename Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const GioCalls* Load()
{
    static GioCalls calls;
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    // dlsym on the handle also finds GObject's and GLib's calls, which GIO
    // brings with it.
    bool all = Resolve(library, "g_file_new_for_path", calls.fileNewForPath) &&
               Resolve(library, "g_file_trash", calls.fileTrash) &&
               Resolve(library, "g_object_unref", calls.objectUnref) &&
               Resolve(library, "g_clear_error", calls.clearError);
    return all ? &calls : nullptr;
}

} // namespace

const GioCalls* GioCalls::Get()
{
    static const GioCalls* const calls = Load();
    return calls;
}

} // namespace shell
