/*
 * Keeps a text in UTF-16 and ANSI form together with its length in UTF-16 units. The wide form
 * leads: edits change it and then rebuild the ANSI form through RebuildAnsi, while AssignAnsi
 * alone starts from ANSI text and derives the wide one. Either form may be absent, so methods that
 * read the wide buffer check for it or for a length above zero first.
 */
#include "core/DualString.h"

#include <cstring>

#include "win32/Kernel.h"
#include "win32/Paths.h"

namespace sonomill {

namespace {

std::optional<std::string> ToAnsi(const std::u16string& text)
{
    // The first call only measures. Passing the size plus one converts the terminator too and
    // keeps NULs inside the text, which a length of -1 would stop at.
    int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()) + 1, nullptr, 0, nullptr,
                                   nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()) + 1, out.data(), size, nullptr,
                            nullptr) != size)
        return std::nullopt;
    out.pop_back(); // the terminator
    return out;
}

std::optional<std::u16string> ToWide(const char* text)
{
    // With -1 the text is read up to its NUL, and the size returned includes that terminator.
    int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::u16string out(static_cast<size_t>(size), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), size) != size)
        return std::nullopt;
    out.pop_back();
    return out;
}

size_t WideLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

DualString::DualString(const char16_t* text) { Assign(text); }

DualString::DualString(const char* text) { AssignAnsi(text); }

// The length is `count` even when the text ends sooner: "ab" with 4 gives a, b and two NULs,
// length 4. A negative count is taken as 0, and a null text gives NULs only.
DualString::DualString(const char16_t* text, int32_t count)
{
    if (count < 0)
        count = 0;
    std::u16string copy(static_cast<size_t>(count), u'\0');
    if (text) {
        for (int32_t i = 0; i < count && text[i]; ++i)
            copy[static_cast<size_t>(i)] = text[i];
    }
    SetWide(std::move(copy), count);
}

DualString::DualString(const DualString& other)
{
    if (other.length == 0)
        return; // a copy of an empty string holds no forms
    length = other.length;
    wide = other.wide;
    ansi = other.ansi;
}

DualString& DualString::operator=(const DualString& other)
{
    if (this != &other) {
        // Goes through the copy constructor so that assigning an empty string also leaves both
        // forms absent.
        DualString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void DualString::Assign(const char16_t* text)
{
    Clear();
    if (!text)
        return;
    std::u16string copy(text, WideLength(text));
    auto n = static_cast<int32_t>(copy.size());
    SetWide(std::move(copy), n);
}

void DualString::Assign(const DualString& other)
{
    // Without this check Clear would free the very buffer that other.Wide() points into.
    if (this == &other)
        return;
    Assign(other.Wide());
}

void DualString::AssignAnsi(const char* text)
{
    Clear();
    if (!text)
        return;
    ansi = std::string(text);
    wide = ToWide(text);
    // Positions count in the wide form whichever form was given.
    length = wide ? static_cast<int32_t>(wide->size()) : 0;
}

void DualString::Clear()
{
    length = 0;
    wide.reset();
    ansi.reset();
}

// `newLength` must be the size of `text`, since positions are checked against it and not against
// the buffer.
void DualString::SetWide(std::u16string text, int32_t newLength)
{
    wide = std::move(text);
    length = newLength;
    RebuildAnsi();
}

void DualString::RebuildAnsi()
{
    if (wide)
        ansi = ToAnsi(*wide);
    else
        ansi.reset();
}

DualString DualString::Concat(const char16_t* other) const
{
    std::u16string joined = wide ? *wide : std::u16string();
    if (other)
        joined.append(other, WideLength(other));
    DualString result;
    auto n = static_cast<int32_t>(joined.size());
    result.SetWide(std::move(joined), n);
    return result;
}

DualString DualString::Concat(const DualString& other) const { return Concat(other.Wide()); }

// The joined text is complete before this string is replaced, so `other` may point into this
// string's own text.
void DualString::Append(const char16_t* other) { *this = Concat(other); }

void DualString::Append(const DualString& other) { *this = Concat(other.Wide()); }

void DualString::Remove(int32_t index, int32_t count)
{
    // The sum is taken in 64 bits, so a huge count cannot wrap round and pass the range check.
    if (count <= 0 || index < 0 || static_cast<int64_t>(index) + count > length || !wide)
        return;
    wide->erase(static_cast<size_t>(index), static_cast<size_t>(count));
    length -= count;
    RebuildAnsi();
}

int32_t DualString::Find(const DualString& needle) const
{
    if (length == 0 || needle.length == 0 || needle.length > length || !wide || !needle.wide)
        return -1;
    // The last start tried is where the needle just fits: length 5 and a needle of 2 try 0 to 3.
    for (int32_t i = 0; i <= length - needle.length; ++i) {
        if (std::memcmp(wide->data() + i, needle.wide->data(), sizeof(char16_t) * needle.length) == 0)
            return i;
    }
    return -1;
}

void DualString::ToLower()
{
    if (!wide)
        return;
    // One unit replaces one unit, so the length stands; letters outside A to Z keep their case.
    for (auto& c : *wide)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    RebuildAnsi();
}

// Works on a copy and cuts it after the last separator: in "a/b.txt", length 7, the separator is
// at 1, so Remove(2, 5) leaves "a/". A path that already ends in a separator gives a count of 0,
// and Remove changes nothing.
DualString DualString::DirectoryPart() const
{
    DualString copy;
    copy.Assign(Wide());
    const char16_t separator[2] = {kPathSeparator, 0};
    // Also catches an empty or absent text, so the loop below never reads through a null wide
    // form.
    if (copy.Find(DualString(separator)) == -1)
        copy.Assign(kCurrentDirectoryPrefix);
    for (int32_t j = copy.length; j >= 0; --j) {
        if (*copy.CharAt(j) == kPathSeparator) {
            copy.Remove(j + 1, copy.length - j - 1);
            break;
        }
    }
    return copy;
}

void DualString::EnsureTrailingBackslash()
{
    // The length test comes first because CharAt checks no range; an empty path stays empty
    // instead of turning into the root.
    if (length > 0 && *CharAt(length - 1) != kPathSeparator) {
        const char16_t separator[2] = {kPathSeparator, 0};
        Append(separator);
    }
}

} // namespace sonomill
