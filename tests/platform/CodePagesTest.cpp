// The code pages carry file names that are bytes: valid UTF-8 as UTF-16,
// every other byte as U+DC00 + byte, and back to the same bytes; UTF-16 with
// no byte form fails rather than name another file. The wide file calls reach
// exactly those bytes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FileNameCases.h"
#include "TestSupport.h"
#include "shell/Shell.h"
#include "win32/Kernel.h"
#include "win32/TextConversion.h"

namespace ts = testing_support;

namespace {

// Through the calls the library makes, terminator included, as DualString
// makes them; nothing when the call fails.
std::optional<std::u16string> Wide(const std::string& bytes)
{
    // The length includes the terminator, so the returned size does too: "caf" asks for 4 units.
    int size = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()) + 1, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::u16string out(static_cast<size_t>(size), u'\0');
    // The second call must fill exactly what the first one announced; any other count is treated
    // as failure.
    if (MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()) + 1, out.data(), size) != size)
        return std::nullopt;
    out.pop_back();
    return out;
}

// The reverse of Wide, with the same two calls. An empty result compares unequal to any string, so
// a failed conversion also fails the checks that use it.
std::optional<std::string> Bytes(const std::u16string& wide)
{
    int length = static_cast<int>(wide.size()) + 1;
    int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, wide.c_str(), length, out.data(), size, nullptr, nullptr) != size)
        return std::nullopt;
    out.pop_back();
    return out;
}

// The shell call as the library makes it for one file.
int SendToTrash(const std::u16string& path)
{
    // The shell expects a list of names closed by an extra null. One null is appended here and the
    // string's own terminator is the other. The list must outlive the call, which gets a pointer
    // into it.
    std::u16string list = path + u'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    // FOF_ALLOWUNDO is what makes this a move to the trash instead of a deletion.
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
    return SHFileOperationW(&operation);
}

// Prints UTF-16 units for failure messages, since a name with unpaired surrogates cannot be shown
// as text. Each unit takes four digits and a space, which fit in the 8-byte buffer with the
// terminator.
std::string Hex(const std::u16string& text)
{
    std::string out;
    char unit[8];
    for (char16_t c : text)
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c)), out += unit;
    return out;
}

TEST(CodePages, FileNameBytesAndTheirUtf16BothWays)
{
    for (const auto& c : ts::FileNameCases()) {
        SCOPED_TRACE(c.what);
        auto wide = Wide(c.bytes);
        ASSERT_TRUE(wide);
        EXPECT_EQ(*wide, c.wide) << Hex(*wide);
        // The win32 helpers must agree with the API-style calls in both directions.
        EXPECT_EQ(win32::ToUtf16(c.bytes.c_str()), c.wide);
        EXPECT_EQ(Bytes(c.wide), c.bytes);
        EXPECT_EQ(win32::ToUtf8(c.wide.c_str()), c.bytes);
    }
}

TEST(CodePages, EveryByteStringComesBackByteExact)
{
    for (const auto& bytes : ts::ManyFileNames()) {
        // Passes explicit lengths, unlike the test above, which lets the helpers find the
        // terminator.
        std::u16string wide = win32::ToUtf16(bytes.data(), static_cast<long>(bytes.size()));
        std::string back = win32::ToUtf8(wide.data(), static_cast<long>(wide.size()));
        ASSERT_EQ(back, bytes) << Hex(wide);
        // Well-formed but for the escapes: no unpaired surrogate other than
        // U+DC80..U+DCFF.
        for (size_t i = 0; i < wide.size(); ++i) {
            char16_t c = wide[i];
            bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
            if (high) {
                ASSERT_TRUE(i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) << Hex(wide);
                // Steps over the low half of a valid pair, so that it is not judged as an unpaired
                // surrogate in the next round.
                ++i;
            } else if (low) {
                // An ASCII byte is valid UTF-8 by itself and needs no escape, so the smallest
                // escaped byte is 0x80, written as U+DC80.
                ASSERT_GE(c, 0xDC80) << Hex(wide);
            }
        }
    }
}

TEST(CodePages, Utf16WithoutAByteFormFails)
{
    // Escapes that spell valid UTF-8 must fail because those bytes already have a UTF-16 form:
    // DCC3 DCA9 would give C3 A9, which decodes to U+00E9. Accepting both would let two wide names
    // mean one file. Some literals are split because a hex escape would swallow a following letter
    // such as "a".
    const struct {
        const char* what;
        std::u16string wide;
    } cases[] = {
        {"lone high surrogate", u"caf\xD800.wav"},
        {"high surrogate at the end", u"a\xD83C"},
        {"high surrogate before a letter", u"\xD83C" "a"},
        {"two high surrogates", u"\xD83C\xD83C\xDFB5"},
        {"lone low surrogate below the escapes", u"\xDC00"},
        {"escape range ends at DC7F below", u"x\xDC7F"},
        {"lone low surrogate above the escapes", u"\xDD00"},
        {"last low surrogate", u"\xDFFF"},
        {"escapes spelling U+00E9", u"caf\xDCC3\xDCA9.wav"},
        {"escapes spelling U+20AC", u"\xDCE2\xDC82\xDCAC"},
        {"escapes spelling a four-byte sequence", u"\xDCF0\xDC9F\xDC8E\xDCB5"},
        {"escapes spelling U+0080 among text", u"a\xDCC2\xDC80" "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the last error so that the code checked below can only come from this conversion.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.c_str(), -1, nullptr, 0, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        char room[64];
        // Preset to TRUE so that the call has to clear it. The "?" offered as a default must not
        // be used, since it would name another file.
        BOOL usedDefault = TRUE;
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.c_str(), -1, room, sizeof room, "?", &usedDefault), 0);
        EXPECT_FALSE(usedDefault);
        EXPECT_EQ(win32::ToUtf8(c.wide.c_str()), "");
    }
    // Escapes that stop short of valid UTF-8 have their bytes.
    EXPECT_EQ(Bytes(u"\xDCC3" "a"), std::string("\xC3" "a"));
    // E2 82 is only the start of a three-byte sequence, so it has no character of its own and the
    // escapes are its proper form.
    EXPECT_EQ(Bytes(u"\xDCE2\xDC82"), std::string("\xE2\x82"));
}

TEST(CodePages, StrictDecodingRefusesBytesThatAreNotUtf8)
{
    // E9 opens a three-byte sequence that never continues. With the strict flag this is an error
    // and not an escape.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "caf\xE9", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // The two bytes C3 A9 become one unit, so "caf", that unit and the terminator make 5.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "caf\xC3\xA9", -1, nullptr, 0), 5);
}

TEST(CodePages, MessagesShowUnpairedSurrogatesAsEscapes)
{
    // The valid surrogate pair comes out as its four UTF-8 bytes; only the two unpaired units are
    // spelled out.
    EXPECT_EQ(win32::Printable(u"caf\xD800\u00E9\xDCE9\U0001F3B5"), "caf\\uD800\xC3\xA9\\uDCE9\xF0\x9F\x8E\xB5");
}

// The wide calls of the kernel and the shell name the file of the bytes.
TEST(CodePages, WideFileCallsReachTheSameBytes)
{
    ts::TempDir dir;
    std::u16string base = ts::Utf16(dir.path()) + u"/";
    // DCE9 stands for the single byte E9, and DCFF DC80 for FF 80; neither is valid UTF-8.
    std::u16string latin = base + u"caf\xDCE9.bin", other = base + u"\xDCFF\xDC80.bin";

    HANDLE file = CreateFileW(latin.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    CloseHandle(file);
    // Looks the file up by its bytes, which shows that the wide call created that very name and
    // not a substitute.
    EXPECT_EQ(ts::FileSize(dir / "caf\xE9.bin"), 3);

    file = CreateFileW(latin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 3u);
    CloseHandle(file);

    EXPECT_TRUE(MoveFileExW(latin.c_str(), other.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(ts::FileExists(dir / "caf\xE9.bin"));
    EXPECT_EQ(ts::FileSize(dir / "\xFF\x80.bin"), 3);

    EXPECT_EQ(SendToTrash(other), 0);
    // The trashed file must keep its undecodable name.
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"\xFF\x80.bin"});

    ts::WriteFile(dir / "caf\xE9.bin", std::string("x"));
    EXPECT_TRUE(DeleteFileW(latin.c_str()));
    EXPECT_FALSE(ts::FileExists(dir / "caf\xE9.bin"));
}

// A name without a byte form opens, moves, deletes and trashes nothing, not
// even the file whose name its escapes spell.
TEST(CodePages, WideFileCallsRefuseNamesWithoutBytes)
{
    ts::TempDir dir;
    std::u16string base = ts::Utf16(dir.path()) + u"/";
    ts::WriteFile(dir / "caf\xC3\xA9.bin", std::string("keep"));
    ts::WriteFile(dir / "plain.bin", std::string("keep"));
    // One name for each kind of refusal: a lone high surrogate, escapes that spell the existing
    // file's name, and DC41, which would turn into the letter "A" if only its low byte were kept.
    const std::u16string names[] = {base + u"caf\xD800.bin", base + u"caf\xDCC3\xDCA9.bin", base + u"\xDC41.bin"};
    for (const auto& name : names) {
        SCOPED_TRACE(Hex(name));
        // CREATE_ALWAYS empties an existing file, so a name wrongly resolved to one of the kept
        // files would show in the sizes checked at the end.
        EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(DeleteFileW(name.c_str()));
        // Tries the bad name as the target and then as the source; the valid file on the other
        // side must neither move nor appear.
        EXPECT_FALSE(MoveFileExW((base + u"plain.bin").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(MoveFileExW(name.c_str(), (base + u"moved.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_NE(SendToTrash(name), 0);
        EXPECT_EQ(LoadLibraryW(name.c_str()), nullptr);
    }
    // Four bytes is the length of "keep", so neither file was emptied, replaced or moved.
    EXPECT_EQ(ts::FileSize(dir / "caf\xC3\xA9.bin"), 4);
    EXPECT_EQ(ts::FileSize(dir / "plain.bin"), 4);
    EXPECT_FALSE(ts::FileExists(dir / "moved.bin"));
    EXPECT_TRUE(dir.Trash().empty());
}

} // namespace
