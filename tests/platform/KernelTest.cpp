#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "win32/Kernel.h"

namespace {

TEST(Kernel, FilesRoundTripAndFailQuietly)
{
    testing_support::TempDir dir;
    auto path = testing_support::Utf16(dir / "a.bin");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "hello", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    EXPECT_TRUE(CloseHandle(file));

    HANDLE missing = CreateFileA((dir / "none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DWORD read = 99;
    char byte;
    EXPECT_FALSE(ReadFile(missing, &byte, 1, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(GetFileSize(missing, nullptr), INVALID_FILE_SIZE);
}

TEST(Kernel, CreationNeverFollowsASymbolicLink)
{
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "target", std::string("keep"));
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    HANDLE file = CreateFileA((dir / "link").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(testing_support::FileSize(dir / "target"), 4);
}

TEST(Kernel, MoveReplacesOnlyWhenAsked)
{
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "a", std::string("new"));
    testing_support::WriteFile(dir / "b", std::string("old!"));
    EXPECT_FALSE(MoveFileA((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_EQ(testing_support::FileSize(dir / "b"), 4);
    EXPECT_TRUE(MoveFileExA((dir / "a").c_str(), (dir / "b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(testing_support::FileSize(dir / "b"), 3);
    EXPECT_FALSE(testing_support::FileExists(dir / "a"));
}

TEST(Kernel, CodePagesConvertUtf8AndUtf16)
{
    const char* text = "caf\xC3\xA9 \xF0\x9F\x8E\xB5"; // café 🎵
    int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string wide(static_cast<size_t>(needed), u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed), needed);
    EXPECT_EQ(wide, std::u16string(u"caf\u00E9 \U0001F3B5") + u'\0');
    int back = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(back), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), back, nullptr, nullptr);
    EXPECT_STREQ(narrow.c_str(), text);
}

TEST(Kernel, EventsSignalAndTimeOut)
{
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(Kernel, VersionCanBeSwitchedToTheOtherFamily)
{
    // By default a version of the NT family the library expects: top bit
    // clear, major version (low byte) 5 or later, a build number above it.
    const DWORD standard = GetVersion();
    EXPECT_EQ(standard & 0x80000000u, 0u);
    EXPECT_GE(standard & 0xFFu, 5u);
    EXPECT_NE(standard >> 16, 0u);

    // The switch holds for every thread (conversions run on the host's), and
    // reset brings back the whole default value, not just its top bit.
    SetVersionForTesting(0x80000004u);
    DWORD seenElsewhere = 0;
    std::thread([&] { seenElsewhere = GetVersion(); }).join();
    EXPECT_EQ(seenElsewhere, 0x80000004u);
    ResetVersionForTesting();
    std::thread([&] { seenElsewhere = GetVersion(); }).join();
    EXPECT_EQ(seenElsewhere, standard);
    EXPECT_EQ(GetVersion(), standard);
}

} // namespace
