#include "decode/Mp3StreamInfo.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "common/Id3v2Tag.h"
#include "core/FileHandle.h"

namespace sonomill {

namespace {

constexpr uint8_t kVersionReserved = 1;
constexpr uint8_t kVersionMpeg1 = 3;
constexpr uint8_t kLayerReserved = 0;
constexpr uint8_t kLayer3 = 1;
constexpr uint8_t kLayer1 = 3;
constexpr uint8_t kModeMono = 3;

// Bitrates in kbit/s by bitrate index (0 free format, 15 bad: both 0 here).
static const uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},    // MPEG-2 and 2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},         // MPEG-2 and 2.5 Layers II, III
};

// Sample rates in Hz by version code and sample-rate index (3 reserved).
static const uint16_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0},  // MPEG-2.5
    {0, 0, 0, 0},             // reserved version
    {22050, 24000, 16000, 0}, // MPEG-2
    {44100, 48000, 32000, 0}, // MPEG-1
};

// Samples per frame by version code and layer code.
static const uint16_t kSamplesPerFrame[4][4] = {
    // reserved, Layer III, Layer II, Layer I
    {0, 576, 1152, 384},  // MPEG-2.5
    {0, 0, 0, 0},         // reserved version
    {0, 576, 1152, 384},  // MPEG-2
    {0, 1152, 1152, 384}, // MPEG-1
};

// Where a Xing or VBRI header starts in the first frame: behind the 4-byte
// header and the Layer III side information.
static const uint8_t kVbrHeaderOffsets[2][2] = {
    // mono, other channel modes
    {21, 36}, // MPEG-1
    {13, 21}, // MPEG-2 and 2.5
};

// The largest MPEG audio frame plus its padding byte.
constexpr uint32_t kLongestFrame = 1729;
// Bytes read at a time while looking for the first frame header.
constexpr uint32_t kScanBlock = 16384;

// Reads until `count` bytes are in or the file ends; the bytes read. *failed
// is set when a read reports an error.
uint32_t ReadFully(HANDLE file, uint8_t* buffer, uint32_t count, bool* failed)
{
    uint32_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(file, buffer + total, count - total, &got, nullptr)) {
            if (failed)
                *failed = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

} // namespace

bool Mp3StreamInfo::IsFrameHeader(const uint8_t* b)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    uint8_t version = (b[1] >> 3) & 3;
    uint8_t layer = (b[1] >> 1) & 3;
    uint8_t bitrate = b[2] >> 4;
    uint8_t rate = (b[2] >> 2) & 3;
    uint8_t emphasis = b[3] & 3;
    return version != kVersionReserved && layer != kLayerReserved && bitrate != 15 && bitrate != 0 && rate != 3 &&
           emphasis != 2;
}

void Mp3StreamInfo::Reset() { *this = Mp3StreamInfo(); }

bool Mp3StreamInfo::Open(const DualString& path)
{
    Reset();
    FileHandle file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen())
        return false;
    return Scan(file.Handle());
}

bool Mp3StreamInfo::Scan(HANDLE file)
{
    Reset();
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return false;

    uint8_t head[10];
    uint32_t headLength = ReadFully(file, head, sizeof head, nullptr);
    uint32_t tagSize = id3v2::TagSize(head, headLength);
    if (SetFilePointer(file, static_cast<LONG>(tagSize), nullptr, FILE_BEGIN) != tagSize) {
        firstFrameOffset = tagSize;
        return false;
    }
    if (!FindFirstFrame(file, tagSize))
        return false;

    uint8_t header[4];
    if (SetFilePointer(file, static_cast<LONG>(firstFrameOffset), nullptr, FILE_BEGIN) != firstFrameOffset ||
        ReadFully(file, header, sizeof header, nullptr) != sizeof header)
        return false;
    frameFound = true;
    versionCode = (header[1] >> 3) & 3;
    layerCode = (header[1] >> 1) & 3;
    bitrateIndex = header[2] >> 4;
    sampleRateIndex = (header[2] >> 2) & 3;
    paddingBit = (header[2] >> 1) & 1;
    channelMode = header[3] >> 6;
    ReadVbrHeader(file);
    return true;
}

bool Mp3StreamInfo::FindFirstFrame(HANDLE file, uint32_t start)
{
    // `buffer` holds the file's bytes from position `bufferStart`; positions
    // below `bufferStart + next` have been tested. The last three bytes of a
    // piece are kept, since a header may straddle two reads.
    uint8_t buffer[kScanBlock];
    uint32_t bufferStart = start;
    uint32_t have = 0;
    uint32_t next = 0;
    for (;;) {
        uint32_t kept = have - next;
        std::memmove(buffer, buffer + next, kept);
        bufferStart += next;
        next = 0;
        DWORD got = 0;
        bool readOk = ReadFile(file, buffer + kept, kScanBlock - kept, &got, nullptr) != FALSE;
        have = kept + (readOk ? got : 0);
        for (; next + 4 <= have; ++next) {
            if (IsFrameHeader(buffer + next)) {
                firstFrameOffset = bufferStart + next;
                return true;
            }
        }
        if (!readOk || got == 0) {
            // At the end the last one to three positions cannot hold a header;
            // after a failed read the scan stops at the first untested one.
            firstFrameOffset = bufferStart + (readOk ? have : next);
            return false;
        }
    }
}

void Mp3StreamInfo::ReadVbrHeader(HANDLE file)
{
    uint8_t frame[kLongestFrame];
    if (SetFilePointer(file, static_cast<LONG>(firstFrameOffset), nullptr, FILE_BEGIN) != firstFrameOffset)
        return;
    uint32_t length = ReadFully(file, frame, sizeof frame, nullptr);
    uint32_t o = kVbrHeaderOffsets[versionCode == kVersionMpeg1 ? 0 : 1][channelMode == kModeMono ? 0 : 1];
    // A header counts only when the numbers taken from it were read too.
    if (o + 16 <= length && std::memcmp(frame + o, "Xing", 4) == 0) {
        vbrFound = true;
        vbrFrames = static_cast<int32_t>(byte_order::Be32(frame + o + 8));
        vbrBytes = static_cast<int32_t>(byte_order::Be32(frame + o + 12));
    } else if (o + 18 <= length && std::memcmp(frame + o, "VBRI", 4) == 0) {
        vbrFound = true;
        vbrBytes = static_cast<int32_t>(byte_order::Be32(frame + o + 10));
        vbrFrames = static_cast<int32_t>(byte_order::Be32(frame + o + 14));
    }
}

uint16_t Mp3StreamInfo::SamplesPerFrame() const { return kSamplesPerFrame[versionCode & 3][layerCode & 3]; }

uint16_t Mp3StreamInfo::SampleRate() const { return kSampleRates[versionCode & 3][sampleRateIndex & 3]; }

uint16_t Mp3StreamInfo::BitrateKbps() const
{
    if (vbrFound && vbrFrames > 0) {
        int32_t average = vbrBytes / vbrFrames;
        int32_t slot = paddingBit == 0 ? 0 : (layerCode == kLayer1 ? 4 : 1);
        int32_t coefficient = kSamplesPerFrame[versionCode & 3][layerCode & 3] / 8;
        if (coefficient == 0)
            return 0;
        // 64-bit product: a damaged header may state any byte count.
        int64_t bitsPerSecond = static_cast<int64_t>(average - slot) * SampleRate() / coefficient;
        return static_cast<uint16_t>(static_cast<int32_t>(bitsPerSecond / 1000));
    }
    if (layerCode == kLayerReserved || versionCode == kVersionReserved)
        return 0;
    int row;
    if (versionCode == kVersionMpeg1)
        row = layerCode == kLayer1 ? 0 : (layerCode == kLayer3 ? 2 : 1);
    else
        row = layerCode == kLayer1 ? 3 : 4;
    return kBitrates[row][bitrateIndex & 15];
}

} // namespace sonomill
