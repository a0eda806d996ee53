// The few GIO calls the Trash needs, resolved from libgio-2.0.so.0 when a
// file first goes to the Trash: GIO and the libraries under it would cost
// every process that loads the library their start-up time.
#pragma once

#include <gio/gio.h>

namespace shell {

struct GioCalls {
    decltype(&g_file_new_for_path) fileNewForPath;
    decltype(&g_file_trash) fileTrash;
    decltype(&g_object_unref) objectUnref;
    decltype(&g_clear_error) clearError;

    // Loads GIO once per process (any thread); null when it cannot be loaded.
    static const GioCalls* Get();
};

} // namespace shell
