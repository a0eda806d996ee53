// An encoder library whose beInitStream never returns, for the tests of a
// command that must stop while the library is stuck (built into
// modules/hangs/lame_enc.so). The other entry points are never reached.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "LameEncoderInterface.h"

#define LAME_STUB_EXPORT extern "C" __attribute__((visibility("default")))

LAME_STUB_EXPORT void beVersion(BE_VERSION* version) { std::memset(version, 0, sizeof *version); }
LAME_STUB_EXPORT BE_ERR beInitStream(BE_CONFIG*, DWORD*, DWORD*, HBE_STREAM*)
{
    for (;;)
        ::pause();
}
LAME_STUB_EXPORT BE_ERR beEncodeChunk(HBE_STREAM, DWORD, const int16_t*, BYTE*, DWORD*) { std::abort(); }
LAME_STUB_EXPORT BE_ERR beDeinitStream(HBE_STREAM, BYTE*, DWORD*) { std::abort(); }
LAME_STUB_EXPORT BE_ERR beCloseStream(HBE_STREAM) { std::abort(); }
LAME_STUB_EXPORT BE_ERR beWriteVBRHeader(const char*) { std::abort(); }
