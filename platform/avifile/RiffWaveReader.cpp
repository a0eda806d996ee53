#include "avifile/RiffWaveReader.h"

#include <algorithm>
#include <bit>
#include <new>

#include "avifile/AviFile.h"
#include "common/ByteOrder.h"
#include "win32/Kernel.h"

// The format record is used in place, as the file stores it.
static_assert(std::endian::native == std::endian::little, "RIFF fields are read in place");

namespace {

constexpr FOURCC kRiffId = MakeFourCC('R', 'I', 'F', 'F');
constexpr FOURCC kWaveId = MakeFourCC('W', 'A', 'V', 'E');
constexpr FOURCC kFormatId = MakeFourCC('f', 'm', 't', ' ');
constexpr FOURCC kDataId = MakeFourCC('d', 'a', 't', 'a');

// Data sizes that streaming writers leave when they cannot seek back: the
// data then runs to the end of the file.
constexpr uint32_t kUnknownSizes[] = {
    0x00000000u, // placeholder never filled in
    0xFFFFFFFFu, // "unknown length" (ffmpeg to a pipe)
};

// The longest record a WAVEFORMATEX can describe: 18 bytes plus a 16-bit cbSize.
constexpr uint32_t kLongestFormat = sizeof(WAVEFORMATEX) + 0xFFFFu;

bool IsUnknownSize(uint32_t size)
{
    return std::find(std::begin(kUnknownSizes), std::end(kUnknownSizes), size) != std::end(kUnknownSizes);
}

} // namespace

RiffWaveReader::~RiffWaveReader() { Close(); }

void RiffWaveReader::Close()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    fileSize = 0;
    position = UINT64_MAX;
    format.clear();
    blockAlign = 0;
    dataOffset = 0;
    dataBytes = 0;
}

HRESULT RiffWaveReader::Open(LPCWSTR path)
{
    Close();
    return Adopt(path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                      : INVALID_HANDLE_VALUE);
}

HRESULT RiffWaveReader::Open(LPCSTR path)
{
    Close();
    return Adopt(path ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                      : INVALID_HANDLE_VALUE);
}

HRESULT RiffWaveReader::Adopt(HANDLE opened)
{
    if (opened == INVALID_HANDLE_VALUE)
        return AVIERR_FILEOPEN;
    file = opened;
    HRESULT status = Parse();
    if (status != AVIERR_OK)
        Close();
    return status;
}

HRESULT RiffWaveReader::Parse()
{
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return AVIERR_FILEREAD;
    fileSize = (static_cast<uint64_t>(high) << 32) | low;

    uint8_t header[12];
    uint32_t got = 0;
    HRESULT status = ReadAt(0, header, sizeof header, got);
    if (status != AVIERR_OK)
        return status;
    // The RIFF size is not used: writers that stream or crash leave it wrong.
    if (got < sizeof header || byte_order::Le32(header) != kRiffId || byte_order::Le32(header + 8) != kWaveId)
        return AVIERR_BADFORMAT;

    bool haveFormat = false;
    bool haveData = false;
    uint64_t offset = sizeof header;
    while (offset + 8 <= fileSize) {
        uint8_t chunk[8];
        status = ReadAt(offset, chunk, sizeof chunk, got);
        if (status != AVIERR_OK)
            return status;
        if (got < sizeof chunk)
            break; // the file shrank under us
        FOURCC id = byte_order::Le32(chunk);
        uint32_t size = byte_order::Le32(chunk + 4);
        uint64_t body = offset + 8;
        bool fits = size <= fileSize - body;
        if (id == kFormatId && !haveFormat) {
            if (size < 16 || !fits)
                return AVIERR_BADFORMAT;
            status = ReadFormatChunk(body, size);
            if (status != AVIERR_OK)
                return status;
            haveFormat = true;
        } else if (id == kDataId && !haveData) {
            haveData = true;
            dataOffset = body;
            bool toEnd = IsUnknownSize(size) || !fits;
            dataBytes = toEnd ? fileSize - body : size;
            // Past a data chunk of unknown or overlong size there is nothing to find.
            if (haveFormat || toEnd)
                break;
        } else if (!fits) {
            return AVIERR_BADFORMAT;
        }
        offset = body + size + (size & 1); // odd sizes are followed by a pad byte
    }
    if (!haveFormat || !haveData)
        return AVIERR_BADFORMAT;

    const WAVEFORMATEX& record = Format();
    if (record.nChannels == 0 || record.nBlockAlign == 0)
        return AVIERR_BADFORMAT;
    blockAlign = record.nBlockAlign;
    return AVIERR_OK;
}

HRESULT RiffWaveReader::ReadFormatChunk(uint64_t offset, uint32_t size)
{
    uint32_t take = std::min(size, kLongestFormat);
    try {
        format.assign(std::max<size_t>(take, sizeof(WAVEFORMATEX)), 0);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    uint32_t got = 0;
    HRESULT status = ReadAt(offset, format.data(), take, got);
    if (status != AVIERR_OK)
        return status;
    if (got < take)
        return AVIERR_BADFORMAT;
    auto* record = reinterpret_cast<WAVEFORMATEX*>(format.data());
    // A 16-byte chunk has no cbSize; a cbSize that claims more than the chunk
    // holds would send readers of the extra bytes past the record.
    if (take < sizeof(WAVEFORMATEX))
        record->cbSize = 0;
    else
        record->cbSize = static_cast<WORD>(std::min<size_t>(record->cbSize, format.size() - sizeof(WAVEFORMATEX)));
    return AVIERR_OK;
}

HRESULT RiffWaveReader::ReadBlocks(uint64_t first, uint64_t count, void* buffer, uint32_t bufferBytes,
                                   uint32_t& blocksRead)
{
    blocksRead = 0;
    if (!IsOpen())
        return AVIERR_BADHANDLE;
    uint64_t total = BlockCount();
    if (first >= total)
        return AVIERR_OK;
    uint64_t blocks = std::min({count, total - first, static_cast<uint64_t>(bufferBytes / blockAlign)});
    if (blocks == 0 || !buffer)
        return AVIERR_OK;
    uint32_t got = 0;
    HRESULT status = ReadAt(dataOffset + first * blockAlign, buffer, static_cast<uint32_t>(blocks * blockAlign), got);
    blocksRead = got / blockAlign;
    return status;
}

HRESULT RiffWaveReader::ReadAt(uint64_t offset, void* into, uint32_t bytes, uint32_t& got)
{
    std::lock_guard<std::mutex> hold(readLock);
    got = 0;
    if (offset != position) {
        LONG high = static_cast<LONG>(offset >> 32);
        DWORD low = SetFilePointer(file, static_cast<LONG>(static_cast<uint32_t>(offset)), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
            position = UINT64_MAX;
            return AVIERR_FILEREAD;
        }
        position = offset;
    }
    DWORD read = 0;
    BOOL ok = ReadFile(file, into, bytes, &read, nullptr);
    got = read;
    position = ok ? offset + read : UINT64_MAX;
    return ok ? AVIERR_OK : AVIERR_FILEREAD;
}
