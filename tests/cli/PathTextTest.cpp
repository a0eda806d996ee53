// The command's own conversion of file names follows the library's rule:
// the same UTF-16 for every byte string; and its JSON text is UTF-8.
#include <gtest/gtest.h>

#include "FileNameCases.h"
#include "PathText.h"
#include "win32/TextConversion.h"

namespace ts = testing_support;
using cli::PathText;

namespace {

TEST(PathText, FileNameBytesGiveTheirUtf16)
{
    for (const auto& c : ts::FileNameCases())
        EXPECT_EQ(PathText::Wide(c.bytes), c.wide) << c.what;
}

TEST(PathText, AgreesWithTheLibraryOnEveryByteString)
{
    for (const auto& bytes : ts::ManyFileNames())
        ASSERT_EQ(PathText::Wide(bytes), win32::ToUtf16(bytes.data(), static_cast<long>(bytes.size())));
}

TEST(PathText, JsonKeepsUtf8AndReplacesEveryOtherByte)
{
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"", "\"\""},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
        {"caf\xE9.wav", "\"caf\xEF\xBF\xBD.wav\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\n", "\"tab\\u0009here\\u000a\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathText::Json(c.bytes), c.json);
}

} // namespace
