// Where the command and the library look for the libraries they need: in
// their own places and the system's, never in the working directory, where
// anyone who can write a file next to the user's audio could put one.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

TEST(LibrarySearch, TheWorkingDirectoryIsNotSearched)
{
    TempDir dir;
    MakeWav(dir / "tone.wav", 44100, 2, 0.2);
    // The command's own dependencies and the library's.
    for (const char* name : {"libsonomill.so.0", "libtag.so.1", "libvorbis.so.0", "libsoxr.so.0", "libmpg123.so.0",
                             "libogg.so.0"})
        std::filesystem::copy_file(SONOMILL_LOAD_TRAP, dir / name);
    for (const char* args : {"probe tone.wav", "convert tone.wav copy.wav --quiet"}) {
        SCOPED_TRACE(args);
        Outcome outcome = Sonomill(dir, args);
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "trap-loaded"));
    }
}

} // namespace
