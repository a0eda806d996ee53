/*
 * Builds DualString texts from a UTF-16 or a UTF-8 literal and checks that the wide form, the ANSI
 * form and the length agree after each operation. Small tables cover searching, removing and path
 * splitting on ASCII texts; a shared table of multi-byte texts then runs through the same
 * operations starting from the ANSI form. The last test hands such paths to FileHandle and opens
 * real files in a temporary directory, under a version override that is reset at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "core/DualString.h"
#include "core/FileHandle.h"

using sonomill::DualString;
using sonomill::FileHandle;

namespace {

// A null wide form becomes the text "<null>", so a mismatch is readable; constructing a
// std::u16string from a null pointer would be undefined behaviour.
std::u16string W(const DualString& s) { return s.Wide() ? std::u16string(s.Wide()) : u"<null>"; }

TEST(DualString, EmptyShapes)
{
    DualString fromEmpty(u"");
    EXPECT_EQ(fromEmpty.Length(), 0);
    ASSERT_NE(fromEmpty.Wide(), nullptr);
    ASSERT_NE(fromEmpty.Ansi(), nullptr);
    // A copy does not keep the shape of an empty source: the source has two non-null empty
    // strings, its copy has null in both forms. Code that takes a copy must be ready for null.
    DualString copy(fromEmpty);
    EXPECT_EQ(copy.Wide(), nullptr);
    EXPECT_EQ(copy.Ansi(), nullptr);
    // The cast selects the wide constructor; a bare nullptr would fit the ANSI one equally well.
    DualString fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(fromNull.Length(), 0);
    EXPECT_EQ(fromNull.Wide(), nullptr);
}

TEST(DualString, BothFormsFollowEachOther)
{
    DualString wide(u"caf\u00E9");
    EXPECT_EQ(wide.Length(), 4);
    EXPECT_STREQ(wide.Ansi(), "caf\xC3\xA9");
    DualString ansi("caf\xC3\xA9");
    EXPECT_EQ(ansi.Length(), 4); // wide characters, as for a wide text
    EXPECT_EQ(W(ansi), u"caf\u00E9");
    EXPECT_STREQ(ansi.Ansi(), "caf\xC3\xA9");
    // The given count decides the length, not the terminator: two letters with a count of 4 give
    // Length 4, and position 2 holds a zero.
    DualString counted(u"ab", 4);
    EXPECT_EQ(counted.Length(), 4);
    EXPECT_EQ(counted.CharAt(2)[0], u'\0');
    DualString self(u"x");
    // An Assign that released its buffers before reading the argument would lose the text here.
    self.Assign(self);
    EXPECT_EQ(W(self), u"x");
}

TEST(DualString, FindTable)
{
    struct Case {
        const char16_t* text;
        const char16_t* needle;
        int32_t expected;
    };
    // The result is the zero-based position of the first match, or -1. An empty needle counts as
    // not found, unlike std::u16string::find, which returns 0 for it.
    const Case cases[] = {
        {u"C:/", u"/", 2},    // the separator at the end
        {u"abc", u"abc", 0},  // whole string
        {u"abc", u"abcd", -1}, // longer needle
        {u"abc", u"", -1},    // empty needle
        {u"", u"a", -1},      // empty text
        {u"abcabc", u"ca", 2}, // first match
        {u"aBc", u"b", -1},   // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(DualString(c.text).Find(DualString(c.needle)), c.expected) << std::string(c.text, c.text + 0);
}

TEST(DualString, RemoveTable)
{
    struct Case {
        int32_t index, count;
        const char16_t* expected;
    };
    // A range that passes the end is refused, not clamped: index 3 with count 2 would end at 5 in
    // a text of 4, so nothing goes. A negative count is refused too. Removing all four characters
    // leaves an empty text, not a null one, since W would then give "<null>".
    const Case cases[] = {
        {1, 0, u"abcd"}, {3, 2, u"abcd"}, {1, 2, u"ad"}, {0, 4, u""}, {2, -1, u"abcd"},
    };
    for (const auto& c : cases) {
        DualString s(u"abcd");
        s.Remove(c.index, c.count);
        EXPECT_EQ(W(s), c.expected) << c.index << "," << c.count;
        EXPECT_EQ(s.Length(), static_cast<int32_t>(std::u16string(c.expected).size()));
        EXPECT_STREQ(s.Ansi(), std::string(c.expected, c.expected + s.Length()).c_str());
    }
}

TEST(DualString, PathsWithThePlatformSeparator)
{
    struct Case {
        const char16_t* path;
        const char16_t* directory;
    };
    // The directory runs up to and including the last separator, and a bare name gives "./", so a
    // file name can be appended to any of these results directly.
    const Case cases[] = {
        {u"/music/a.mp3", u"/music/"},
        {u"a.mp3", u"./"},
        {u"//server/share/a.mp3", u"//server/share/"},
        {u"/music/", u"/music/"},
        {u"/", u"/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(W(DualString(c.path).DirectoryPart()), c.directory);

    DualString music(u"/music");
    music.EnsureTrailingBackslash();
    EXPECT_EQ(W(music), u"/music/");
    music.EnsureTrailingBackslash();
    EXPECT_EQ(W(music), u"/music/");
    // An empty text must stay empty, because a lone separator would turn "no path" into the root
    // directory.
    DualString empty;
    empty.EnsureTrailingBackslash();
    EXPECT_EQ(empty.Length(), 0);
}

TEST(DualString, ToLowerChangesOnlyAsciiLetters)
{
    // U+00C9 has a lower-case partner, U+00E9, but must stay as it is, and so must its two UTF-8
    // bytes.
    DualString s(u"SONG.MP3 \u00C9");
    s.ToLower();
    EXPECT_EQ(W(s), u"song.mp3 \u00C9");
    EXPECT_STREQ(s.Ansi(), "song.mp3 \xC3\x89");
}

TEST(DualString, ConcatAndAppendTreatAbsentAsEmpty)
{
    DualString none;
    EXPECT_EQ(W(none.Concat(u"x")), u"x");
    DualString a(u"dir/");
    a.Append(DualString(u"__temp__.wav"));
    EXPECT_EQ(W(a), u"dir/__temp__.wav");
    EXPECT_STREQ(a.Ansi(), "dir/__temp__.wav");
    // Texts of any length work.
    std::u16string longText(100000, u'x');
    DualString big(longText.c_str());
    EXPECT_EQ(big.Length(), 100000);
    EXPECT_EQ(std::string(big.Ansi()).size(), 100000u);
}

// Texts given in ANSI (UTF-8) form whose characters take two, three and four
// bytes (the last as a UTF-16 surrogate pair), with and without a trailing
// separator. Positions count wide characters, so each operation stays inside
// the wide buffer (AddressSanitizer reports a read past it otherwise).
struct AnsiCase {
    const char* ansi;
    const char16_t* wide;
    const char16_t* directory; // DirectoryPart
};
// For example "/🎵/a.wav" has 9 wide characters but 11 bytes, and its last separator is at wide
// position 3 but byte 5. Mixing the two counts would cut in the wrong place.
const AnsiCase kAnsiCases[] = {
    {"/musique/café.mp3", u"/musique/café.mp3", u"/musique/"},
    {"/café/", u"/café/", u"/café/"},
    {"/音楽/曲.ogg", u"/音楽/曲.ogg", u"/音楽/"},
    {"音楽/", u"音楽/", u"音楽/"},
    {"/🎵/a.wav", u"/🎵/a.wav", u"/🎵/"},
    {"🎵🎶", u"🎵🎶", u"./"},
    {"/é音🎵/x.wma", u"/é音🎵/x.wma", u"/é音🎵/"},
    {"dir/é音🎵/", u"dir/é音🎵/", u"dir/é音🎵/"},
};

// Converts through the wide constructor, so a text built from ANSI is compared with one built from
// UTF-16.
std::string Narrow(const std::u16string& text)
{
    DualString s(text.c_str());
    return s.Ansi() ? s.Ansi() : "<null>";
}

TEST(DualString, AnsiBuiltTextsCountWideCharacters)
{
    for (const auto& c : kAnsiCases) {
        SCOPED_TRACE(c.ansi);
        const std::u16string wide = c.wide;
        const auto n = static_cast<int32_t>(wide.size());
        DualString s(c.ansi);
        EXPECT_EQ(s.Length(), n);
        EXPECT_EQ(W(s), wide);
        EXPECT_STREQ(s.Ansi(), c.ansi);
        // Position n, one past the last character, is valid and holds the terminator.
        EXPECT_EQ(*s.CharAt(n), u'\0');
        EXPECT_EQ(*s.CharAt(n - 1), wide.back());

        const auto separator = wide.find(u'/');
        EXPECT_EQ(s.Find(DualString("/")), separator == std::u16string::npos ? -1 : static_cast<int32_t>(separator));
        EXPECT_EQ(s.Find(DualString(c.ansi)), 0);
        EXPECT_EQ(s.Find(DualString((std::string(c.ansi) + "x").c_str())), -1);

        DualString directory = s.DirectoryPart();
        EXPECT_EQ(W(directory), c.directory);
        EXPECT_EQ(directory.Length(), static_cast<int32_t>(std::u16string(c.directory).size()));

        // What the last separator leaves: the name, in both forms.
        const auto last = wide.rfind(u'/');
        const std::u16string name = last == std::u16string::npos ? wide : wide.substr(last + 1);
        DualString named(c.ansi);
        // The count covers everything through the last separator: all 6 characters of "/café/",
        // but 0 for "🎵🎶", which has none.
        named.Remove(0, n - static_cast<int32_t>(name.size()));
        EXPECT_EQ(W(named), name);
        EXPECT_EQ(named.Ansi(), Narrow(name));
        DualString past(c.ansi);
        past.Remove(1, n); // passes the end: nothing happens
        EXPECT_EQ(W(past), wide);

        const bool trailing = wide.back() == u'/';
        DualString ensured(c.ansi);
        ensured.EnsureTrailingBackslash();
        EXPECT_EQ(W(ensured), trailing ? wide : wide + u"/");
        EXPECT_EQ(ensured.Ansi(), std::string(c.ansi) + (trailing ? "" : "/"));
        EXPECT_EQ(ensured.Length(), n + (trailing ? 0 : 1));
    }
}

// On the non-NT family files open by their ANSI form: a path given in ANSI
// form, made a directory with a trailing separator and extended by a name,
// opens the file of that UTF-8 name.
TEST(DualString, AnsiBuiltPathsOpenOnTheAnsiBranch)
{
    SetVersionForTesting(0x80000004u);
    for (const auto& c : kAnsiCases) {
        SCOPED_TRACE(c.ansi);
        testing_support::TempDir dir;
        const std::string folder = dir.path() + "/" + c.ansi;
        DualString path(folder.c_str());
        path.EnsureTrailingBackslash();
        path.Append(u"__temp__.wav");
        // The folder is created from the plain byte string, so the open below succeeds only if
        // DualString produced the same name.
        std::filesystem::create_directories(folder);
        {
            // Share mode 0 admits no second open, so this handle's block ends before the file is
            // opened for reading.
            FileHandle out(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
            ASSERT_TRUE(out.IsOpen());
            EXPECT_EQ(out.Write("data", 4), 4u);
        }
        const std::string expected = folder + (folder.back() == '/' ? "" : "/") + "__temp__.wav";
        EXPECT_EQ(testing_support::FileSize(expected), 4);
        // Takes the name off and puts it back, so DirectoryPart with Concat must reach the same
        // file as EnsureTrailingBackslash with Append.
        FileHandle in(DualString(expected.c_str()).DirectoryPart().Concat(u"__temp__.wav"), GENERIC_READ,
                      FILE_SHARE_READ, OPEN_EXISTING);
        EXPECT_TRUE(in.IsOpen());
    }
    ResetVersionForTesting();
}

} // namespace
