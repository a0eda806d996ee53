// Turns a Windows Media status code into a text and shows it to the user in
// a message box captioned "Internal error". Used when setting up the
// Windows Media writer fails.
#pragma once

#include <string>

#include "win32/WinTypes.h"

namespace sonomill {

// The text the library knows for `code` (facility 13 codes), or null when
// the code is not one of them.
const char* FindWmErrorText(HRESULT code);

// The text shown for `code`: the table's text, else the system's text
// (FormatMessageA), else "Unknown error 0x<code in hex>".
std::string WmErrorText(HRESULT code);

// Shows the text for `code` in one message box (caption "Internal error",
// information icon) and returns the message box's result. Any thread;
// keeps no state. Blocks until the box is closed (on this platform the box
// is a line on stderr and returns at once).
int ShowWmError(HRESULT code);

} // namespace sonomill
