// What the command maps to probe or copy a WAV: its library and the C
// library, nothing else. Every other shared library (codecs, FFmpeg, TagLib,
// the shared C++ runtime) is loaded only by the routes that need it, since
// each one the loader maps costs every short process.
#include <gtest/gtest.h>

#include <set>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

bool Allowed(const std::string& name)
{
    static const std::set<std::string> always = {"libsonomill.so.0", "libc.so.6"};
    if (always.count(name))
        return true;
#ifndef SONOMILL_STATIC_RUNTIME
    // The sanitizer builds keep the shared C++ runtime, with their own.
    for (const char* shared : {"libstdc++.so", "libgcc_s.so", "libm.so", "libasan.so", "libubsan.so", "libtsan.so"})
        if (name.rfind(shared, 0) == 0)
            return true;
#endif
    return false;
}

TEST(StartupLibraries, ProbingAndCopyingAWavLoadTheLibraryAndTheCLibraryAlone)
{
    TempDir dir;
    MakeWav(dir / "tone.wav", 44100, 2, 0.2);
    for (const char* args : {"probe tone.wav", "convert tone.wav copy.wav --quiet"}) {
        SCOPED_TRACE(args);
        Outcome outcome = Sonomill(dir, args, "LD_DEBUG=files ");
        ASSERT_EQ(outcome.code, 0) << outcome.err;
        std::set<std::string> loaded = LoadedLibraries(outcome.err);
        EXPECT_TRUE(loaded.count("libsonomill.so.0")) << outcome.err; // the report was read
        for (const std::string& name : loaded)
            EXPECT_TRUE(Allowed(name)) << name << " is loaded";
    }
}

} // namespace
