#include <gtest/gtest.h>

#include <string>

#include "core/DualString.h"

using sonomill::DualString;

namespace {

std::u16string W(const DualString& s) { return s.Wide() ? std::u16string(s.Wide()) : u"<null>"; }

TEST(DualString, EmptyShapes)
{
    DualString fromEmpty(u"");
    EXPECT_EQ(fromEmpty.Length(), 0);
    ASSERT_NE(fromEmpty.Wide(), nullptr);
    ASSERT_NE(fromEmpty.Ansi(), nullptr);
    DualString copy(fromEmpty);
    EXPECT_EQ(copy.Wide(), nullptr);
    EXPECT_EQ(copy.Ansi(), nullptr);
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
    EXPECT_EQ(ansi.Length(), 5); // bytes, as given
    EXPECT_EQ(W(ansi), u"caf\u00E9");
    DualString counted(u"ab", 4);
    EXPECT_EQ(counted.Length(), 4);
    EXPECT_EQ(counted.CharAt(2)[0], u'\0');
    DualString self(u"x");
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
    DualString empty;
    empty.EnsureTrailingBackslash();
    EXPECT_EQ(empty.Length(), 0);
}

TEST(DualString, ToLowerChangesOnlyAsciiLetters)
{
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

} // namespace
