#include "decode/Mp3StreamInfo.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "common/Id3v2Tag.h"
#include "common/MpegFrameHeader.h"
#include "core/FileHandle.h"
#include "decode/FileWindow.h"

namespace sonomill {

namespace {

using namespace mpeg_frame;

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

uint32_t Mp3StreamInfo::FrameLength(const uint8_t* b) { return mpeg_frame::FrameLength(b); }

bool Mp3StreamInfo::IsFrameHeader(const uint8_t* b) { return mpeg_frame::IsFrameHeader(b); }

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
    // The Xing or VBRI header follows the 4-byte header and the Layer III
    // side information.
    uint32_t o = static_cast<uint32_t>(4 + Layer3SideBytes(versionCode, channelMode));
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
