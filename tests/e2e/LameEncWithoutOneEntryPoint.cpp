// A damaged encoder library for the fault tests: it exports the entry points
// of lame_enc.so except the one named by LAME_STUB_WITHOUT (built once per
// entry point into modules/without_<name>/lame_enc.so). A stage must refuse
// such a library before calling into it, so every entry point aborts.
#include <cstdlib>

#include "LameEncoderInterface.h"

#define LAME_STUB_EXPORT extern "C" __attribute__((visibility("default")))

#if LAME_STUB_WITHOUT != 1
LAME_STUB_EXPORT void beVersion(BE_VERSION*) { std::abort(); }
#endif
#if LAME_STUB_WITHOUT != 2
LAME_STUB_EXPORT BE_ERR beInitStream(BE_CONFIG*, DWORD*, DWORD*, HBE_STREAM*) { std::abort(); }
#endif
#if LAME_STUB_WITHOUT != 3
LAME_STUB_EXPORT BE_ERR beEncodeChunk(HBE_STREAM, DWORD, const int16_t*, BYTE*, DWORD*) { std::abort(); }
#endif
#if LAME_STUB_WITHOUT != 4
LAME_STUB_EXPORT BE_ERR beDeinitStream(HBE_STREAM, BYTE*, DWORD*) { std::abort(); }
#endif
#if LAME_STUB_WITHOUT != 5
LAME_STUB_EXPORT BE_ERR beCloseStream(HBE_STREAM) { std::abort(); }
#endif
#if LAME_STUB_WITHOUT != 6
LAME_STUB_EXPORT BE_ERR beWriteVBRHeader(const char*) { std::abort(); }
#endif
