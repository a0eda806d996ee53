// A text held twice: as UTF-16 ("wide") and in the ANSI code page (UTF-8 on
// this platform), so that each caller hands the platform the form it needs.
// Length and every position (CharAt, Find, Remove) count UTF-16 units of the
// wide form, also for a text given in ANSI form: there a character may take
// up to four bytes, and a byte count would index past the wide buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonomill {

class DualString {
public:
    // Empty, both forms absent.
    DualString() = default;
    // Copies the wide text and converts it; null gives an empty string with
    // absent forms, "" an empty string with two empty forms.
    explicit DualString(const char16_t* wide);
    // Copies the ANSI text and converts it; length counts the converted
    // wide form (0 if the conversion fails; the ANSI copy is kept).
    explicit DualString(const char* ansi);
    // The first `count` characters of `wide` (padded with NULs if the text is
    // shorter), then a terminator.
    DualString(const char16_t* wide, int32_t count);
    // Copies length and both forms; a copy of an empty string has absent forms.
    DualString(const DualString& other);
    DualString& operator=(const DualString& other);
    DualString(DualString&& other) noexcept = default;
    DualString& operator=(DualString&& other) noexcept = default;
    virtual ~DualString() = default;

    void Assign(const char16_t* wide);
    // Assigns the other string's wide form; a string assigned to itself stays.
    void Assign(const DualString& other);
    void AssignAnsi(const char* ansi);
    void Clear();

    int32_t Length() const { return length; }
    bool Empty() const { return length == 0; }
    // The forms, or null when absent. Valid until the string changes.
    const char16_t* Wide() const { return wide ? wide->c_str() : nullptr; }
    const char* Ansi() const { return ansi ? ansi->c_str() : nullptr; }
    // The character at `index`; index Length() gives the terminator. No range check.
    const char16_t* CharAt(int32_t index) const { return Wide() + index; }

    DualString Concat(const char16_t* other) const;
    DualString Concat(const DualString& other) const;
    void Append(const char16_t* other);
    void Append(const DualString& other);
    // Deletes `count` characters at `index`; nothing when count <= 0 or the
    // range passes the end.
    void Remove(int32_t index, int32_t count);
    // Smallest index of `needle` (exact match), or -1 when there is none or
    // either string is empty.
    int32_t Find(const DualString& needle) const;
    // Lower-cases A to Z in the wide form and rebuilds the ANSI form.
    void ToLower();

    // Path helpers, with the platform's separator (kPathSeparator):
    // everything up to and including the last separator, "./" when there is
    // none.
    DualString DirectoryPart() const;
    // Appends a separator to a non-empty string that does not end in one.
    void EnsureTrailingBackslash();

private:
    void SetWide(std::u16string text, int32_t newLength);
    void RebuildAnsi();

    int32_t length = 0;
    std::optional<std::u16string> wide;
    std::optional<std::string> ansi;
};

} // namespace sonomill
