// UTF-8 <-> UTF-16 conversion for the stand-ins, which hand wide paths to
// POSIX as UTF-8. Invalid sequences become U+FFFD.
#pragma once

#include <string>

namespace win32 {

// Converts `length` units (-1: up to the terminator). Null gives "".
std::string ToUtf8(const char16_t* text, long length = -1);
std::u16string ToUtf16(const char* text, long length = -1);

} // namespace win32
