// An encoder library whose VBR header cannot be written, for the fault
// tests: every entry point goes to the real lame_enc.so (REAL_LAME_ENC),
// except beWriteVBRHeader, which fails as it does for a file it cannot
// write, leaving the file as it is. Built as modules/vbr_header_fails/lame_enc.so.
#include <cstdlib>
#include <dlfcn.h>

#include "LameEncoderInterface.h"

#define LAME_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The real library's entry point `name`; aborts when it is missing, since a
// test against a half library would prove nothing.
template <typename Entry>
Entry Real(const char* name)
{
    static void* library = dlopen(REAL_LAME_ENC, RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, name) : nullptr;
    if (!entry)
        std::abort();
    return reinterpret_cast<Entry>(entry);
}

} // namespace

LAME_STUB_EXPORT void beVersion(BE_VERSION* version) { Real<BEVERSION>(TEXT_BEVERSION)(version); }

LAME_STUB_EXPORT BE_ERR beInitStream(BE_CONFIG* config, DWORD* samples, DWORD* minOutput, HBE_STREAM* stream)
{
    return Real<BEINITSTREAM>(TEXT_BEINITSTREAM)(config, samples, minOutput, stream);
}

LAME_STUB_EXPORT BE_ERR beEncodeChunk(HBE_STREAM stream, DWORD count, const int16_t* samples, BYTE* out,
                                      DWORD* outBytes)
{
    return Real<BEENCODECHUNK>(TEXT_BEENCODECHUNK)(stream, count, samples, out, outBytes);
}

LAME_STUB_EXPORT BE_ERR beDeinitStream(HBE_STREAM stream, BYTE* out, DWORD* outBytes)
{
    return Real<BEDEINITSTREAM>(TEXT_BEDEINITSTREAM)(stream, out, outBytes);
}

LAME_STUB_EXPORT BE_ERR beCloseStream(HBE_STREAM stream) { return Real<BECLOSESTREAM>(TEXT_BECLOSESTREAM)(stream); }

LAME_STUB_EXPORT BE_ERR beWriteVBRHeader(const char*) { return BE_ERR_VBR_HEADER; }
