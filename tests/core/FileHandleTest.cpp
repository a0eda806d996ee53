/*
 * Exercises FileHandle on real files in a temporary directory: a failed open, position and size
 * while writing, and reading after a delete. The seek test runs once as the platform stands and
 * once under a version override, expecting the same numbers from both.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/FileHandle.h"

using sonomill::DualString;
using sonomill::FileHandle;

namespace {

TEST(FileHandle, MissingFileFailsQuietly)
{
    testing_support::TempDir dir;
    FileHandle file(DualString((dir / "missing").c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    OPEN_EXISTING);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(file.Size(), INVALID_FILE_SIZE);
    char byte;
    // Zero bytes is also what a read at the end of a file gives, so callers need IsOpen to tell a
    // failed open apart.
    EXPECT_EQ(file.Read(&byte, 1), 0u);
}

TEST(FileHandle, SeekTellAndSizeOnBothFamilies)
{
    for (bool nt : {true, false}) {
        if (!nt)
            SetVersionForTesting(0x80000004u);
        testing_support::TempDir dir;
        DualString path((dir / "f.bin").c_str());
        {
            FileHandle file(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
            ASSERT_TRUE(file.IsOpen());
            EXPECT_EQ(file.Write("abcdef", 6), 6u);
            EXPECT_EQ(file.Tell(), 6u);
            // Seek returns the new absolute position. Writing two bytes from 2 replaces "cd" and
            // leaves the position at 4, while the size stays 6.
            EXPECT_EQ(file.Seek(2, FILE_BEGIN), 2u);
            EXPECT_EQ(file.Write("XY", 2), 2u);
            EXPECT_EQ(file.Tell(), 4u);
            EXPECT_EQ(file.Seek(0, FILE_END), 6u);
            EXPECT_EQ(file.Size(), 6u);
        }
        FileHandle reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        char text[7] = {};
        EXPECT_EQ(reader.Read(text, 6), 6u);
        EXPECT_STREQ(text, "abXYef");
        ResetVersionForTesting();
    }
}

TEST(FileHandle, OpenFileCanBeDeletedMeanwhile)
{
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "f", std::string("data"));
    FileHandle reader(DualString((dir / "f").c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      OPEN_EXISTING);
    ASSERT_TRUE(reader.IsOpen());
    // The name goes, but the open handle still reads all four bytes.
    EXPECT_TRUE(DeleteFileA((dir / "f").c_str()));
    char text[5] = {};
    EXPECT_EQ(reader.Read(text, 4), 4u);
}

} // namespace
