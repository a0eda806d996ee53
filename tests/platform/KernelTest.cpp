/*
 * Checks the Win32-style file, lock, path, code page, event and version calls of win32/Kernel.h on
 * a POSIX system. Links and fifos are made with direct POSIX calls, and results are read back
 * through the Win32 calls or the testing_support helpers. The tests that touch files each make a
 * TempDir of their own, so none relies on files another left behind. Where an error code matters,
 * GetLastError is read straight after the failing call, before another call can replace it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
    // Moving by 0 from the current position moves nothing and returns the position, here 5 after
    // the five bytes written.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    EXPECT_TRUE(CloseHandle(file));

    HANDLE missing = CreateFileA((dir / "none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Starts at 99 so that the 0 expected below shows that ReadFile sets the count even when it
    // fails.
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
    // CREATE_ALWAYS empties the file it opens, so had the link been followed, the target would
    // shrink from 4 bytes to 0.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    HANDLE file = CreateFileA((dir / "link").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(testing_support::FileSize(dir / "target"), 4);
}

// CREATE_ALWAYS on a name that shares its file with another name has to give that name a new file.
// The path with a single name goes through the same steps, to show that ordinary overwriting still
// works.
TEST(Kernel, CreateAlwaysNeverWritesThroughAHardLink)
{
    testing_support::TempDir dir;
    std::string target = dir / "target", link = dir / "link", single = dir / "single";
    testing_support::WriteFile(target, std::string("keep"));
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    testing_support::WriteFile(single, std::string("old content"));
    for (const std::string& path : {link, single}) {
        SCOPED_TRACE(path);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Both paths held content before, 4 and 11 bytes, so 0 here shows that the handle starts
        // on an empty file.
        EXPECT_EQ(GetFileSize(file, nullptr), 0u);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
        EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
        CloseHandle(file);
        EXPECT_EQ(testing_support::FileSize(path), 3);
    }
    EXPECT_EQ(testing_support::FileSize(target), 4); // the other name keeps its content
    struct stat info {};
    ASSERT_EQ(::stat(link.c_str(), &info), 0);
    // The count was 2 after link(). A count of 1 means the name now has a file of its own rather
    // than a share of the target.
    EXPECT_EQ(info.st_nlink, 1u);
}

TEST(Kernel, OpeningAFifoNeverWaitsAndTellsItsType)
{
    testing_support::TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A plain blocking open of a fifo for reading waits for a writer. There is none here, so such
    // an open would hang the test.
    HANDLE file = CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), FILE_TYPE_PIPE);
    CloseHandle(file);
    // CREATE_ALWAYS on a device has to open the device itself. If it put a regular file in its
    // place, the type below would be FILE_TYPE_DISK.
    HANDLE device = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(device), FILE_TYPE_CHAR);
    CloseHandle(device);
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
}

TEST(Kernel, AnExclusiveLockKeepsOtherHandlesOutUntilItIsClosed)
{
    testing_support::TempDir dir;
    std::string path = dir / "locked";
    HANDLE first = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // All three handles are opened with share mode 0, yet the second open must succeed: here the
    // lock keeps others out, not the share mode.
    HANDLE second = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the second request would wait for the first handle, which
    // this same thread closes only later.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    // The range starts at offset 0, from the zeroed OVERLAPPED, and both halves of its length are
    // at their maximum, so it covers the whole file even though the file is empty.
    EXPECT_TRUE(LockFileEx(first, flags, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_FALSE(LockFileEx(second, flags, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    // The first handle still holds its lock, so getting ERROR_ACCESS_DENIED and not
    // ERROR_LOCK_VIOLATION shows that the missing write access decides the result.
    EXPECT_FALSE(LockFileEx(reader, flags, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED); // exclusive needs write access
    CloseHandle(first);
    // The first handle was closed without an unlock, so this succeeds only if closing gives up the
    // lock.
    EXPECT_TRUE(LockFileEx(second, flags, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_TRUE(UnlockFileEx(second, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    CloseHandle(second);
    CloseHandle(reader);
}

TEST(Kernel, SameFileComparesDeviceAndInodeWhateverTheName)
{
    testing_support::TempDir dir;
    std::string a = dir / "a";
    testing_support::WriteFile(a, std::string("x"));
    testing_support::WriteFile(dir / "other", std::string("x"));
    ASSERT_EQ(::link(a.c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), (dir / "soft").c_str()), 0);
    struct {
        std::string first, second;
        bool same;
    } const cases[] = {
        {a, a, true},
        {a, dir.path() + "/./a", true},
        {a, dir / "hard", true},
        {a, dir / "soft", true},
        {a, dir / "other", false},
        {a, dir / "missing", false},
        // Neither exists: the same once created when the directory and name are.
        {dir / "new", dir.path() + "/./new", true},
        {dir / "new", dir / "newer", false},
        {dir / "new", dir / "nodir/new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " vs " + c.second);
        // A BOOL may be any nonzero value for true, so it is compared with FALSE before it meets
        // the bool.
        EXPECT_EQ(IsSameFileA(c.first.c_str(), c.second.c_str()) != FALSE, c.same);
        EXPECT_EQ(IsSameFileW(testing_support::Utf16(c.first).c_str(), testing_support::Utf16(c.second).c_str()) != FALSE,
                  c.same);
    }
    // The attributes are those of the link itself, not of the regular file it points to, although
    // IsSameFile above follows the link.
    EXPECT_EQ(GetFileAttributesA((dir / "soft").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(GetFileAttributesA(a.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(dir.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((dir / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Kernel, MoveReplacesOnlyWhenAsked)
{
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "a", std::string("new"));
    // The contents differ in length, 3 bytes against 4, so the size of b tells which file is there
    // after each move.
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
    // With a length of -1 the terminator is counted too. The text takes 8 UTF-16 units: five for
    // "café " with its space, a surrogate pair for the note, and the terminator.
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
    // The second argument selects manual reset and the third the starting state: this event starts
    // unsignalled, the next one signalled.
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // A manual-reset event stays signalled after a wait, so the second wait succeeds too. The
    // automatic one below is used up by its first wait.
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
    // The join comes before the value is read, so the other thread's write is complete and visible
    // here.
    std::thread([&] { seenElsewhere = GetVersion(); }).join();
    EXPECT_EQ(seenElsewhere, 0x80000004u);
    ResetVersionForTesting();
    std::thread([&] { seenElsewhere = GetVersion(); }).join();
    EXPECT_EQ(seenElsewhere, standard);
    EXPECT_EQ(GetVersion(), standard);
}

} // namespace
