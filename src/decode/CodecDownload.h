// Asks the platform's component download service (the URL moniker module,
// loaded at run time) to install the component of a class identifier, as
// the WMA reader does when it reports a missing codec.
#pragma once

#include <string>

#include "com/Com.h"

namespace sonomill {

// Requests the class object of `clsid` (version 0.1.0.0 or later, in-process
// server or handler) and releases it at once. Blocks the calling thread
// until the binding ends, dispatching the thread's window messages while it
// waits; initialises COM on the thread for the length of the call.
// Returns the binding's result, with REGDB_E_CLASSNOTREG (nothing to
// install) counted as success (0); E_FAIL when the module or one of its two
// functions is missing; E_OUTOFMEMORY. Shows nothing, asks nothing.
HRESULT DownloadCodec(REFCLSID clsid);

// Tests: load the download module from `path` instead of the module
// beside the library; an empty path restores the default. Not meant to
// change while a download runs.
void SetUrlMonikerLibraryForTesting(const std::string& path);

} // namespace sonomill
