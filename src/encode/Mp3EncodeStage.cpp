#include "encode/Mp3EncodeStage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "com/Com.h"
#include "core/LibraryState.h"
#include "win32/Kernel.h"
#include "win32/Paths.h"

namespace sonomill {

void FillLameConfig(const ConvertJob& job, uint8_t* record)
{
    std::memset(record, 0, kLameConfigBytes);
    BE_CONFIG config{};
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = CURRENT_STRUCT_VERSION;
    config.dwStructSize = CURRENT_STRUCT_SIZE;
    config.dwSampleRate = job.outputFormat.nSamplesPerSec;
    config.dwReSampleRate = 0;
    config.nMode = static_cast<LONG>(job.mp3Mode);
    config.dwBitrate = static_cast<DWORD>(job.bitrate);
    config.nPreset = 1;
    if (job.vbrEnabled) {
        config.dwBitrate = static_cast<DWORD>(job.vbrMinBitrate);
        config.dwMaxBitrate = static_cast<DWORD>(job.vbrMaxBitrate);
        config.bWriteVBRHeader = TRUE;
        config.bEnableVBR = TRUE;
        config.nVBRQuality = job.vbrQuality;
    }
    std::memcpy(record, &config, sizeof config);
}

Mp3EncodeStage::Mp3EncodeStage()
{
    libraryPath.Assign(LibraryState::EncoderDirectory());
    DualString name(kEncoderLibraryName);
    libraryPath.Append(name);
}

Mp3EncodeStage::~Mp3EncodeStage() { Teardown(); }

int32_t Mp3EncodeStage::Fail(const std::string& why)
{
    LibraryState::ReportFailure("MP3 encoder: " + why);
    Teardown();
    return -1;
}

int32_t Mp3EncodeStage::Run(const WAVEFORMATEX*, const void* outFormat, uint32_t, DualString, DualString destination,
                            uint32_t, Stage* nextStage, uint32_t)
{
    CoInitialize(nullptr);
    comInitialized = true;
    ResetFlags();
    auto* record = static_cast<const uint8_t*>(outFormat);
    lameConfig.assign(record, record + kLameConfigBytes);

    if (!destination.Empty()) {
        destinationPath = destination;
        mp3File = isNt ? CreateFileW(destination.Wide(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : CreateFileA(destination.Ansi(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mp3File == INVALID_HANDLE_VALUE)
            return Fail(std::string("cannot create ") + (destination.Ansi() ? destination.Ansi() : ""));
    }

    library = isNt ? LoadLibraryW(libraryPath.Wide()) : LoadLibraryA(libraryPath.Ansi());
    if (!library)
        return Fail(std::string("cannot load ") + (libraryPath.Ansi() ? libraryPath.Ansi() : ""));
    beVersion = reinterpret_cast<BEVERSION>(GetProcAddress(library, TEXT_BEVERSION));
    beInitStream = reinterpret_cast<BEINITSTREAM>(GetProcAddress(library, TEXT_BEINITSTREAM));
    beEncodeChunk = reinterpret_cast<BEENCODECHUNK>(GetProcAddress(library, TEXT_BEENCODECHUNK));
    beDeinitStream = reinterpret_cast<BEDEINITSTREAM>(GetProcAddress(library, TEXT_BEDEINITSTREAM));
    beCloseStream = reinterpret_cast<BECLOSESTREAM>(GetProcAddress(library, TEXT_BECLOSESTREAM));
    beWriteVBRHeader = reinterpret_cast<BEWRITEVBRHEADER>(GetProcAddress(library, TEXT_BEWRITEVBRHEADER));
    if (!beVersion || !beInitStream || !beEncodeChunk || !beDeinitStream || !beCloseStream || !beWriteVBRHeader)
        return Fail(std::string("an entry point is missing in ") + libraryPath.Ansi());

    DWORD samples = 0;
    DWORD minOutput = 0;
    BE_ERR result = beInitStream(reinterpret_cast<BE_CONFIG*>(lameConfig.data()), &samples, &minOutput, &encodeStream);
    if (result != BE_ERR_SUCCESS) {
        auto* config = reinterpret_cast<const BE_CONFIG*>(lameConfig.data());
        return Fail("the encoder refuses " + std::to_string(config->dwSampleRate) + " Hz at " +
                    std::to_string(config->dwBitrate) + " kbit/s (error " + std::to_string(result) + ")");
    }
    streamOpened = true;
    inputChunk = samples;
    outputChunk = minOutput;
    firstBlock = true;
    next = nextStage;
    return 0;
}

int32_t Mp3EncodeStage::Process(StreamBuffer& in, StreamBuffer& out)
{
    // Whole 4-byte units (two 16-bit samples), at most one chunk of samples.
    uint32_t units = std::min(in.Length() / 4, inputChunk / 2);
    if (units == 0)
        return 0;
    uint8_t* area = out.Reserve(outputChunk);
    DWORD produced = 0;
    BE_ERR result = beEncodeChunk(encodeStream, units * 2, reinterpret_cast<const int16_t*>(in.Data()), area, &produced);
    if (result != BE_ERR_SUCCESS) {
        LibraryState::ReportFailure("MP3 encoder: encoding failed (error " + std::to_string(result) + ")");
        return -1;
    }
    in.Consume(units * 4);
    out.Commit(produced);
    return 0;
}

int32_t Mp3EncodeStage::WriteOutput(StreamBuffer& out)
{
    if (out.Length() == 0)
        return 0;
    DWORD written = 0;
    BOOL ok = WriteFile(mp3File, out.Data(), out.Length(), &written, nullptr);
    out.Consume(written);
    if (!ok) {
        LibraryState::ReportFailure(std::string("MP3 encoder: cannot write ") +
                                    (destinationPath.Ansi() ? destinationPath.Ansi() : "") + " (disk full?)");
        return -1;
    }
    return 0;
}

int32_t Mp3EncodeStage::Drain(StreamBuffer& out)
{
    if (!streamOpened || streamFlushed)
        return 0;
    streamFlushed = true;
    uint8_t* area = out.Reserve(2 * outputChunk);
    DWORD produced = 0;
    BE_ERR result = beDeinitStream(encodeStream, area, &produced);
    if (result != BE_ERR_SUCCESS) {
        LibraryState::ReportFailure("MP3 encoder: flushing failed (error " + std::to_string(result) + ")");
        return -1;
    }
    out.Commit(produced);
    return 0;
}

int32_t Mp3EncodeStage::Finalize() { return Teardown() ? 0 : -1; }

bool Mp3EncodeStage::Teardown()
{
    bool complete = true;
    bool wrote = streamOpened;
    if (streamOpened) {
        // After a failed chain the end-of-stream pass did not run; what the
        // encoder holds goes to the file that is discarded anyway.
        if (!streamFlushed) {
            uint8_t* area = output.Reserve(2 * outputChunk);
            DWORD produced = 0;
            if (beDeinitStream(encodeStream, area, &produced) == BE_ERR_SUCCESS)
                output.Commit(produced);
            else
                complete = false;
            if (mp3File != INVALID_HANDLE_VALUE && WriteOutput(output) < 0)
                complete = false;
        }
        beCloseStream(encodeStream);
        streamOpened = false;
        streamFlushed = false;
        encodeStream = 0;
    }
    const std::string path = destinationPath.Ansi() ? destinationPath.Ansi() : "";
    if (mp3File != INVALID_HANDLE_VALUE) {
        if (!CloseHandle(mp3File)) {
            LibraryState::ReportFailure("MP3 encoder: cannot close " + path);
            complete = false;
        }
        mp3File = INVALID_HANDLE_VALUE;
    }
    // The header goes into the closed file; without it a VBR file tells
    // players neither its length nor where to seek.
    if (wrote && lameConfig.size() >= sizeof(BE_CONFIG) &&
        reinterpret_cast<const BE_CONFIG*>(lameConfig.data())->bEnableVBR) {
        BE_ERR result = destinationPath.Ansi() ? beWriteVBRHeader(destinationPath.Ansi()) : BE_ERR_VBR_HEADER;
        if (result != BE_ERR_SUCCESS) {
            LibraryState::ReportFailure("MP3 encoder: cannot write the VBR header of " + path + " (error " +
                                        std::to_string(result) + ")");
            complete = false;
        }
    }
    if (library) {
        FreeLibrary(library);
        library = nullptr;
    }
    lameConfig.clear();
    if (comInitialized) {
        CoUninitialize();
        comInitialized = false;
    }
    return complete;
}

} // namespace sonomill
