#include "decode/Mp3StreamInfo.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "common/Id3v2Tag.h"
#include "core/FileHandle.h"
#include "decode/FileWindow.h"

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

// Row of kBitrates for a version and layer code; -1 for the reserved ones.
int BitrateRow(uint8_t version, uint8_t layer)
{
    if (layer == kLayerReserved || version == kVersionReserved)
        return -1;
    if (version == kVersionMpeg1)
        return layer == kLayer1 ? 0 : (layer == kLayer3 ? 2 : 1);
    return layer == kLayer1 ? 3 : 4;
}

// The largest MPEG audio frame plus its padding byte.
constexpr uint32_t kLongestFrame = 1729;

// Whether the frame whose header is at `offset` is followed where its
// length says by another header of the same version, layer and sample rate
// (or ends where the file does, or an ID3v1 tag follows): bytes that merely
// look like a header almost never are.
bool FrameIsConfirmed(FileWindow& window, uint32_t offset, const uint8_t* header)
{
    uint32_t length = Mp3StreamInfo::FrameLength(header);
    if (length < 4)
        return false;
    uint8_t after[4];
    uint32_t got = window.Get(offset + length, after, 4);
    if (got == 0) {
        // The last frame of the file; one cut short by the end gives no
        // audio, and is as likely a sync in junk.
        uint8_t last;
        return !window.Failed() && window.Get(offset + length - 1, &last, 1) == 1;
    }
    if (got < 4)
        return false;
    if (std::memcmp(after, "TAG", 3) == 0)
        return true;
    return Mp3StreamInfo::IsFrameHeader(after) && Mp3StreamInfo::SameStream(after, header);
}

} // namespace

bool Mp3StreamInfo::SameStream(const uint8_t* a, const uint8_t* b)
{
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

bool Mp3StreamInfo::StartsStream(const uint8_t* bytes, size_t length)
{
    if (length < 4 || !IsFrameHeader(bytes))
        return false;
    size_t next = FrameLength(bytes);
    return next >= 4 && next + 4 <= length && IsFrameHeader(bytes + next) && SameStream(bytes, bytes + next);
}

uint32_t Mp3StreamInfo::FrameLength(const uint8_t* b)
{
    if (!IsFrameHeader(b))
        return 0;
    uint8_t version = (b[1] >> 3) & 3;
    uint8_t layer = (b[1] >> 1) & 3;
    uint32_t kbps = kBitrates[BitrateRow(version, layer)][b[2] >> 4];
    uint32_t rate = kSampleRates[version][(b[2] >> 2) & 3];
    uint32_t padding = (b[2] >> 1) & 1;
    if (layer == kLayer1)
        return (12 * kbps * 1000 / rate + padding) * 4;
    return kSamplesPerFrame[version][layer] / 8 * kbps * 1000 / rate + padding;
}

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

    // Taggers leave one ID3v2 tag behind another; all of them are skipped.
    FileWindow window(file);
    uint32_t start = 0;
    for (;;) {
        uint8_t head[10];
        uint32_t tagSize = id3v2::TagSize(head, window.Get(start, head, sizeof head));
        if (tagSize == 0 || start > UINT32_MAX - tagSize)
            break;
        start += tagSize;
    }
    if (!FindFirstFrame(window, start))
        return false;

    uint8_t header[4];
    if (window.Get(firstFrameOffset, header, sizeof header) != sizeof header)
        return false;
    frameFound = true;
    versionCode = (header[1] >> 3) & 3;
    layerCode = (header[1] >> 1) & 3;
    bitrateIndex = header[2] >> 4;
    sampleRateIndex = (header[2] >> 2) & 3;
    paddingBit = (header[2] >> 1) & 1;
    channelMode = header[3] >> 6;
    ReadVbrHeader(window);
    if (tagFrame && statedFrames <= 0) {
        // The tag frame's own bitrate is whatever held the tag (encoders pick
        // the smallest); the first audio frame's is the stream's.
        uint8_t audio[4];
        uint32_t at = firstFrameOffset + FrameLength(header);
        if (window.Get(at, audio, sizeof audio) == sizeof audio && IsFrameHeader(audio)) {
            bitrateIndex = audio[2] >> 4;
            paddingBit = (audio[2] >> 1) & 1;
        }
    }
    return true;
}

bool Mp3StreamInfo::FindFirstFrame(FileWindow& window, uint32_t start)
{
    for (uint32_t p = start;; ++p) {
        uint8_t bytes[4];
        uint32_t got = window.Get(p, bytes, sizeof bytes);
        if (got < sizeof bytes) {
            // At the end the last one to three positions cannot hold a header;
            // after a failed read the scan stops at the first untested one.
            firstFrameOffset = window.Failed() ? p : p + got;
            return false;
        }
        if (IsFrameHeader(bytes) && FrameIsConfirmed(window, p, bytes)) {
            firstFrameOffset = p;
            return true;
        }
    }
}

void Mp3StreamInfo::ReadVbrHeader(FileWindow& window)
{
    uint8_t frame[kLongestFrame];
    uint32_t length = window.Get(firstFrameOffset, frame, sizeof frame);
    uint32_t o = kVbrHeaderOffsets[versionCode == kVersionMpeg1 ? 0 : 1][channelMode == kModeMono ? 0 : 1];
    // A header counts only when the numbers taken from it were read too.
    bool xing = o + 8 <= length && std::memcmp(frame + o, "Xing", 4) == 0;
    if (xing || (o + 8 <= length && std::memcmp(frame + o, "Info", 4) == 0)) {
        // The flags say which of the frame count and the byte count follow.
        uint32_t flags = byte_order::Be32(frame + o + 4);
        uint32_t at = o + 8;
        int32_t frames = 0;
        int32_t bytes = 0;
        if ((flags & 1) && at + 4 <= length) {
            frames = static_cast<int32_t>(byte_order::Be32(frame + at));
            at += 4;
        }
        if ((flags & 2) && at + 4 <= length)
            bytes = static_cast<int32_t>(byte_order::Be32(frame + at));
        if (at + ((flags & 2) ? 4 : 0) > length)
            return; // cut off by the end of the file
        tagFrame = true;
        statedFrames = frames;
        if (xing) {
            // A Xing header stating frames but no bytes gives no average.
            vbrFound = true;
            vbrFrames = (flags & 2) ? frames : 0;
            vbrBytes = bytes;
        }
    } else if (o + 18 <= length && std::memcmp(frame + o, "VBRI", 4) == 0) {
        tagFrame = true;
        vbrFound = true;
        vbrBytes = static_cast<int32_t>(byte_order::Be32(frame + o + 10));
        vbrFrames = static_cast<int32_t>(byte_order::Be32(frame + o + 14));
        statedFrames = vbrFrames;
    }
}

int64_t Mp3StreamInfo::DurationMs(const DualString& path)
{
    FileHandle file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    return file.IsOpen() ? DurationMs(file.Handle()) : -1;
}

int64_t Mp3StreamInfo::DurationMs(HANDLE file)
{
    Mp3StreamInfo info;
    if (!info.Scan(file) || info.SampleRate() == 0)
        return -1;
    // The frames are walked, header to header, across junk and changes of
    // rate, as the decoder goes through them: a stated frame count covers
    // only the first of several files joined end to end.
    FileWindow window(file);
    uint32_t p = info.firstFrameOffset;
    uint8_t header[4];
    if (info.tagFrame && window.Get(p, header, 4) == 4)
        p += FrameLength(header);
    double seconds = 0;
    for (;;) {
        uint8_t last;
        if (window.Get(p, header, 4) == 4 && IsFrameHeader(header)) {
            uint32_t length = FrameLength(header);
            if (window.Get(p + length - 1, &last, 1) != 1)
                break; // a frame cut by the end gives no audio
            seconds += double(kSamplesPerFrame[(header[1] >> 3) & 3][(header[1] >> 1) & 3]) /
                       kSampleRates[(header[1] >> 3) & 3][(header[2] >> 2) & 3];
            p += length;
            continue;
        }
        Mp3StreamInfo rest;
        if (p == UINT32_MAX || !rest.FindFirstFrame(window, p + 1))
            break;
        p = rest.firstFrameOffset;
    }
    if (seconds == 0 && info.statedFrames > 0)
        return static_cast<int64_t>(info.statedFrames) * info.SamplesPerFrame() * 1000 / info.SampleRate();
    return static_cast<int64_t>(seconds * 1000);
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
    int row = BitrateRow(versionCode, layerCode);
    return row < 0 ? 0 : kBitrates[row][bitrateIndex & 15];
}

} // namespace sonomill
