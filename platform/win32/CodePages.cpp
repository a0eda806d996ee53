// The ANSI code page is the file system's: names are bytes, UTF-8 where they
// are UTF-8. A byte that is not part of valid UTF-8 travels in UTF-16 as the
// lone low surrogate U+DC00 + byte (U+DC80..U+DCFF, "surrogate escape"), so
// that every name survives the way through the wide calls byte for byte.
//
// The way back refuses what would not come back the same: a high surrogate
// without its low half, a lone low surrogate below U+DC80, and escapes that
// together spell valid UTF-8 (U+DCC3 U+DCA9 would name the file "é", which
// is the name of U+00E9). Every byte string thus has exactly one UTF-16 form,
// and no two UTF-16 texts name the same file.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "win32/Kernel.h"
#include "win32/TextConversion.h"

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsEscape(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// The length of the valid UTF-8 sequence at text[i] and its value in `out`;
// 0 when none starts there (overlong forms, surrogates and values above
// U+10FFFF are not valid).
size_t DecodeUtf8(const unsigned char* text, size_t length, size_t i, char32_t& out)
{
    unsigned char lead = text[i];
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    size_t extra;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0)
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    else
        return 0;
    if (length - i <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        if ((text[i + k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (text[i + k] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return extra + 1;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Bytes to UTF-16; never fails. *escaped tells whether a byte was escaped.
std::u16string Decode(const char* text, size_t length, bool* escaped = nullptr)
{
    std::u16string out;
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        char32_t c;
        size_t used = DecodeUtf8(bytes, length, i, c);
        if (used == 0) {
            c = kEscapeBase + bytes[i];
            used = 1;
            if (escaped)
                *escaped = true;
        }
        AppendUtf16(out, c);
        i += used;
    }
    return out;
}

// UTF-16 to bytes; nothing when the text has no byte form (see the top).
std::optional<std::string> Encode(const char16_t* text, size_t length)
{
    std::string out;
    bool escaped = false;
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (IsEscape(c)) {
            out += static_cast<char>(c - kEscapeBase);
            escaped = true;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            return std::nullopt;
        } else {
            AppendUtf8(out, c);
        }
    }
    if (escaped && Decode(out.data(), out.size()) != std::u16string_view(text, length))
        return std::nullopt;
    return out;
}

size_t WideLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

size_t Units(const char16_t* text, long length) { return length < 0 ? WideLength(text) : static_cast<size_t>(length); }

} // namespace

namespace win32 {

std::string ToUtf8(const char16_t* text, long length)
{
    if (!text)
        return {};
    return Encode(text, Units(text, length)).value_or(std::string());
}

std::u16string ToUtf16(const char* text, long length)
{
    if (!text)
        return {};
    return Decode(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
}

std::string Printable(const char16_t* text)
{
    std::string out;
    if (!text)
        return out;
    size_t length = WideLength(text);
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

} // namespace win32

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize)
{
    if (!text || (codePage != CP_ACP && codePage != CP_UTF8) || outSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    bool escaped = false;
    std::u16string wide = Decode(text, n, &escaped);
    if (escaped && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (outSize == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return static_cast<int>(wide.size());
}

// A text without a byte form fails rather than take a default character: a
// substitute would name another file.
int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR out, int outSize, LPCSTR,
                        BOOL* usedDefault)
{
    if (usedDefault)
        *usedDefault = FALSE;
    if (!text || (codePage != CP_ACP && codePage != CP_UTF8) || outSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = length < 0 ? WideLength(text) + 1 : static_cast<size_t>(length);
    std::optional<std::string> narrow = Encode(text, n);
    if (!narrow) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (outSize == 0)
        return static_cast<int>(narrow->size());
    if (narrow->size() > static_cast<size_t>(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, narrow->data(), narrow->size());
    return static_cast<int>(narrow->size());
}
