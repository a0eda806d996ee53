// Wide text to file-system bytes and back, for the stand-ins, which hand wide
// paths to POSIX. Bytes that are not UTF-8 travel in UTF-16 as U+DC80..U+DCFF
// (the rule is in CodePages.cpp).
#pragma once

#include <string>

namespace win32 {

// Converts `length` units (-1: up to the terminator). Null gives "". A text
// with no byte form gives "", which names no file: the call fails.
std::string ToUtf8(const char16_t* text, long length = -1);
std::u16string ToUtf16(const char* text, long length = -1);

// A NUL-terminated text for messages, also one with no byte form: UTF-8, with
// each unpaired surrogate (escapes included) written as \uXXXX.
std::string Printable(const char16_t* text);

} // namespace win32
