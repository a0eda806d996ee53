// The ANSI code page is UTF-8 on this platform; conversions are UTF-8 <-> UTF-16.
#include <cstring>
#include <string>

#include "win32/Kernel.h"
#include "win32/TextConversion.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i], advancing i; false for an invalid one.
bool DecodeUtf8(const unsigned char* text, size_t length, size_t& i, char32_t& out)
{
    unsigned char lead = text[i];
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    }
    int extra;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return false;
    }
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= length || (text[j] & 0xC0) != 0x80) {
            i = j;
            return false;
        }
        value = (value << 6) | (text[j] & 0x3F);
    }
    i = j;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    out = value;
    return true;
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

// Converts and reports whether every sequence was valid.
bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out)
{
    bool valid = true;
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        char32_t c;
        if (!DecodeUtf8(bytes, length, i, c)) {
            valid = false;
            c = kReplacement;
        }
        AppendUtf16(out, c);
    }
    return valid;
}

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out)
{
    bool valid = true;
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            valid = false;
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return valid;
}

size_t WideLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

namespace win32 {

std::string ToUtf8(const char16_t* text, long length)
{
    std::string out;
    if (text)
        Utf16ToUtf8(text, length < 0 ? WideLength(text) : static_cast<size_t>(length), out);
    return out;
}

std::u16string ToUtf16(const char* text, long length)
{
    std::u16string out;
    if (text)
        Utf8ToUtf16(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length), out);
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
    std::u16string wide;
    if (!Utf8ToUtf16(text, n, wide) && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(1113); // ERROR_NO_UNICODE_TRANSLATION
        return 0;
    }
    if (outSize == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(outSize)) {
        SetLastError(122); // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR out, int outSize, LPCSTR,
                        BOOL* usedDefault)
{
    if (!text || (codePage != CP_ACP && codePage != CP_UTF8) || outSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = length < 0 ? WideLength(text) + 1 : static_cast<size_t>(length);
    std::string narrow;
    bool valid = Utf16ToUtf8(text, n, narrow);
    if (usedDefault)
        *usedDefault = valid ? FALSE : TRUE;
    if (outSize == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(outSize)) {
        SetLastError(122); // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    std::memcpy(out, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
