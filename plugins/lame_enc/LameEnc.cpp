// The library's six entry points. Each checks its pointers, finds the stream
// and hands over to its EncoderStream; no exception leaves them.
#include "LameEncoderInterface.h"
#include "ParallelStream.h"
#include "StreamTable.h"
#include "VbrTagWriter.h"

#include <cstring>
#include <memory>
#include <type_traits>

#define LAME_ENC_EXPORT extern "C" __attribute__((visibility("default")))

LAME_ENC_EXPORT void beVersion(BE_VERSION* version);
LAME_ENC_EXPORT BE_ERR beInitStream(BE_CONFIG* config, DWORD* samplesPerChunk, DWORD* minOutputBytes,
                                    HBE_STREAM* stream);
LAME_ENC_EXPORT BE_ERR beEncodeChunk(HBE_STREAM stream, DWORD sampleCount, const int16_t* samples, BYTE* out,
                                     DWORD* outBytes);
LAME_ENC_EXPORT BE_ERR beDeinitStream(HBE_STREAM stream, BYTE* out, DWORD* outBytes);
LAME_ENC_EXPORT BE_ERR beCloseStream(HBE_STREAM stream);
LAME_ENC_EXPORT BE_ERR beWriteVBRHeader(const char* utf8Path);

// The exports have exactly the types the callers look them up as.
static_assert(std::is_same_v<decltype(&beVersion), BEVERSION>);
static_assert(std::is_same_v<decltype(&beInitStream), BEINITSTREAM>);
static_assert(std::is_same_v<decltype(&beEncodeChunk), BEENCODECHUNK>);
static_assert(std::is_same_v<decltype(&beDeinitStream), BEDEINITSTREAM>);
static_assert(std::is_same_v<decltype(&beCloseStream), BECLOSESTREAM>);
static_assert(std::is_same_v<decltype(&beWriteVBRHeader), BEWRITEVBRHEADER>);

using lame_enc::EncoderStream;
using lame_enc::ParallelStream;
using lame_enc::StreamTable;

namespace {

// This library's interface version and release date.
constexpr BYTE kInterfaceMajor = 1;
constexpr BYTE kInterfaceMinor = 0;
constexpr BYTE kReleaseDay = 22;
constexpr BYTE kReleaseMonth = 12;
constexpr WORD kReleaseYear = 2026;

} // namespace

void beVersion(BE_VERSION* version)
{
    if (!version)
        return;
    std::memset(version, 0, sizeof *version);
    lame_version_t engine;
    get_lame_version_numerical(&engine);
    version->byDLLMajorVersion = kInterfaceMajor;
    version->byDLLMinorVersion = kInterfaceMinor;
    version->byMajorVersion = static_cast<BYTE>(engine.major);
    version->byMinorVersion = static_cast<BYTE>(engine.minor);
    version->byDay = kReleaseDay;
    version->byMonth = kReleaseMonth;
    version->wYear = kReleaseYear;
    if (const char* url = get_lame_url())
        std::strncpy(version->zHomepage, url, sizeof version->zHomepage - 1);
    version->byAlphaLevel = static_cast<BYTE>(engine.alpha);
    version->byBetaLevel = static_cast<BYTE>(engine.beta);
}

BE_ERR beInitStream(BE_CONFIG* config, DWORD* samplesPerChunk, DWORD* minOutputBytes, HBE_STREAM* stream)
{
    if (stream)
        *stream = 0;
    if (!config || !samplesPerChunk || !minOutputBytes || !stream)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    try {
        std::unique_ptr<EncoderStream> opened;
        BE_ERR result = ParallelStream::Open(*config, &opened);
        if (result != BE_ERR_SUCCESS)
            return result;
        DWORD chunk = opened->SamplesPerChunk();
        DWORD outputBytes = opened->MinOutputBytes();
        *stream = StreamTable::Instance().Add(std::move(opened));
        *samplesPerChunk = chunk;
        *minOutputBytes = outputBytes;
        return BE_ERR_SUCCESS;
    } catch (...) {
        return BE_ERR_NO_MORE_HANDLES;
    }
}

namespace {

// The stream of a call that writes output: clears *outBytes, finds the
// stream, checks the count's pointer.
BE_ERR FindForOutput(HBE_STREAM stream, DWORD* outBytes, std::shared_ptr<EncoderStream>* found)
{
    if (outBytes)
        *outBytes = 0;
    *found = StreamTable::Instance().Find(stream);
    if (!*found)
        return BE_ERR_INVALID_HANDLE;
    return outBytes ? BE_ERR_SUCCESS : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

} // namespace

BE_ERR beEncodeChunk(HBE_STREAM stream, DWORD sampleCount, const int16_t* samples, BYTE* out, DWORD* outBytes)
{
    std::shared_ptr<EncoderStream> found;
    BE_ERR result = FindForOutput(stream, outBytes, &found);
    return result != BE_ERR_SUCCESS ? result : found->Encode(sampleCount, samples, out, outBytes);
}

BE_ERR beDeinitStream(HBE_STREAM stream, BYTE* out, DWORD* outBytes)
{
    std::shared_ptr<EncoderStream> found;
    BE_ERR result = FindForOutput(stream, outBytes, &found);
    if (result != BE_ERR_SUCCESS)
        return result;
    try {
        return found->Flush(out, outBytes);
    } catch (...) {
        // The frames are out; only the tag frame could not be kept.
        return BE_ERR_SUCCESS;
    }
}

BE_ERR beCloseStream(HBE_STREAM stream)
{
    try {
        return StreamTable::Instance().Close(stream) ? BE_ERR_SUCCESS : BE_ERR_INVALID_HANDLE;
    } catch (...) {
        return BE_ERR_SUCCESS; // closed; its tag frame could not be kept
    }
}

BE_ERR beWriteVBRHeader(const char* utf8Path)
{
    if (!utf8Path)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    try {
        std::vector<BYTE> frame = StreamTable::Instance().LastTagFrame();
        // Frames too short for the tag: the file is complete without it.
        if (frame.empty())
            return StreamTable::Instance().LastTagFrameDeclined() ? BE_ERR_SUCCESS : BE_ERR_VBR_HEADER;
        BE_ERR result = lame_enc::VbrTagWriter::Write(utf8Path, frame);
        // Kept after a failure, so that the caller may try again.
        if (result == BE_ERR_SUCCESS)
            StreamTable::Instance().ForgetTagFrame(frame);
        return result;
    } catch (...) {
        return BE_ERR_VBR_HEADER;
    }
}
