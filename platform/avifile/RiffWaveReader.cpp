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
constexpr FOURCC kRf64Id = MakeFourCC('R', 'F', '6', '4'); // EBU Tech 3306
constexpr FOURCC kBw64Id = MakeFourCC('B', 'W', '6', '4'); // ITU-R BS.2088, the same layout
constexpr FOURCC kRifxId = MakeFourCC('R', 'I', 'F', 'X'); // big-endian RIFF
constexpr FOURCC kWaveId = MakeFourCC('W', 'A', 'V', 'E');
constexpr FOURCC kFormatId = MakeFourCC('f', 'm', 't', ' ');
constexpr FOURCC kDataId = MakeFourCC('d', 'a', 't', 'a');
constexpr FOURCC kFactId = MakeFourCC('f', 'a', 'c', 't');
constexpr FOURCC kDs64Id = MakeFourCC('d', 's', '6', '4');

// A 32-bit size of an RF64 file that its ds64 chunk gives in 64 bits.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// ds64: RIFF size, data size and sample count, 64 bits each, then a table.
constexpr uint32_t kDs64Bytes = 24;

// Tags whose extra format bytes begin with the frames of one block
// (wSamplesPerBlock): MS ADPCM, IMA/DVI ADPCM, GSM 6.10.
constexpr WORD kSamplesPerBlockTags[] = {0x0002, 0x0011, 0x0031};
// Tags whose block is one frame of samples: PCM, IEEE float, A-law, mu-law,
// and the extensible record (which wraps PCM and float in practice).
constexpr WORD kFrameBlockTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW,
                                    WAVE_FORMAT_EXTENSIBLE};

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

template <size_t N>
bool Among(const WORD (&tags)[N], WORD tag)
{
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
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
    factFrames = 0;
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
    if (got < sizeof header || byte_order::Le32(header + 8) != kWaveId)
        return AVIERR_BADFORMAT;
    FOURCC riff = byte_order::Le32(header);
    if (riff == kRifxId)
        return AVIERR_BIGENDIAN;
    const bool rf64 = riff == kRf64Id || riff == kBw64Id;
    if (riff != kRiffId && !rf64)
        return AVIERR_BADFORMAT;

    bool haveFormat = false;
    bool haveData = false;
    uint64_t ds64Data = 0, ds64Frames = 0; // sizes the ds64 chunk gives (RF64 only)
    uint32_t fact = 0;
    bool haveFact = false;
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
        if (id == kDs64Id && rf64 && offset == sizeof header) {
            uint8_t sizes[kDs64Bytes];
            if (size < kDs64Bytes || !fits)
                return AVIERR_BADFORMAT;
            status = ReadAt(body, sizes, sizeof sizes, got);
            if (status != AVIERR_OK)
                return status;
            if (got < sizeof sizes)
                return AVIERR_BADFORMAT;
            ds64Data = byte_order::Le64(sizes + 8);
            ds64Frames = byte_order::Le64(sizes + 16);
        } else if (id == kFactId && !haveFact && size >= 4 && fits) {
            uint8_t frames[4];
            status = ReadAt(body, frames, sizeof frames, got);
            if (status != AVIERR_OK)
                return status;
            haveFact = got == sizeof frames;
            fact = haveFact ? byte_order::Le32(frames) : 0;
        } else if (id == kFormatId && !haveFormat) {
            if (size < 16 || !fits)
                return AVIERR_BADFORMAT;
            status = ReadFormatChunk(body, size);
            if (status != AVIERR_OK)
                return status;
            haveFormat = true;
        } else if (id == kDataId && !haveData) {
            haveData = true;
            dataOffset = body;
            // RF64 keeps the size in ds64; what the file lacks is not there.
            const bool inDs64 = rf64 && size == kSizeInDs64;
            uint64_t claimed = inDs64 ? ds64Data : size;
            bool toEnd = inDs64 ? claimed == 0 || claimed > fileSize - body : IsUnknownSize(size) || !fits;
            dataBytes = toEnd ? fileSize - body : claimed;
            if (inDs64 && !toEnd) {
                // Past an RF64 data chunk the 32-bit size cannot lead on.
                if (haveFormat)
                    break;
                offset = body + dataBytes + (dataBytes & 1);
                continue;
            }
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
    if (haveFact)
        factFrames = rf64 && fact == kSizeInDs64 ? ds64Frames : fact;
    return AVIERR_OK;
}

bool RiffWaveReader::BlockIsFrame() const { return !format.empty() && Among(kFrameBlockTags, Format().wFormatTag); }

uint64_t RiffWaveReader::BlockCount() const
{
    if (!blockAlign)
        return 0;
    // A coded format's last block may be short and still holds frames; a
    // partial frame holds nothing.
    return dataBytes / blockAlign + (!BlockIsFrame() && dataBytes % blockAlign != 0 ? 1 : 0);
}

uint64_t RiffWaveReader::BlockBytes(uint64_t first, uint64_t count) const
{
    uint64_t start = std::min(dataBytes, first * blockAlign);
    return std::min(dataBytes - start, count * blockAlign);
}

uint32_t RiffWaveReader::SamplesPerBlock() const
{
    if (format.empty() || !Among(kSamplesPerBlockTags, Format().wFormatTag) || Format().cbSize < 2)
        return 0;
    const uint8_t* extra = format.data() + sizeof(WAVEFORMATEX);
    return static_cast<uint32_t>(extra[0] | (extra[1] << 8));
}

uint64_t RiffWaveReader::FrameCount() const
{
    if (format.empty())
        return 0;
    const uint64_t blocks = BlockCount();
    if (BlockIsFrame())
        return blocks;
    // The fact chunk is exact; the whole blocks bound it, since a file cut
    // short or a stale fact may claim more than the data holds.
    if (uint64_t perBlock = SamplesPerBlock())
        return factFrames != 0 ? std::min(factFrames, blocks * perBlock) : blocks * perBlock;
    if (factFrames != 0)
        return factFrames;
    // Nothing better than the byte rate.
    const WAVEFORMATEX& record = Format();
    DWORD byteRate = record.nAvgBytesPerSec;
    return byteRate ? static_cast<uint64_t>(static_cast<double>(dataBytes) * record.nSamplesPerSec / byteRate) : 0;
}

uint64_t RiffWaveReader::FramesBefore(uint64_t block) const
{
    const uint64_t blocks = BlockCount();
    if (blocks == 0)
        return 0;
    if (block >= blocks)
        return FrameCount();
    if (BlockIsFrame())
        return block;
    return static_cast<uint64_t>(static_cast<double>(FrameCount()) * static_cast<double>(block) / blocks);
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
                                   uint32_t& blocksRead, uint32_t& bytesRead)
{
    blocksRead = 0;
    bytesRead = 0;
    if (!IsOpen())
        return AVIERR_BADHANDLE;
    uint64_t total = BlockCount();
    if (first >= total)
        return AVIERR_OK;
    uint64_t blocks = std::min({count, total - first, static_cast<uint64_t>(bufferBytes / blockAlign)});
    if (blocks == 0 || !buffer)
        return AVIERR_OK;
    uint32_t got = 0;
    const uint32_t wanted = static_cast<uint32_t>(BlockBytes(first, blocks));
    HRESULT status = ReadAt(dataOffset + first * blockAlign, buffer, wanted, got);
    // A short last block counts when it was read whole.
    blocksRead = got == wanted ? static_cast<uint32_t>(blocks) : got / blockAlign;
    bytesRead = got == wanted ? got : blocksRead * blockAlign;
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
