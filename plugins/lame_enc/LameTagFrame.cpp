#include "LameTagFrame.h"

#include "Crc16.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace lame_enc {

namespace {

// Xing header flags: which fields follow, in this order.
constexpr uint32_t kHasFrames = 1;
constexpr uint32_t kHasBytes = 2;
constexpr uint32_t kHasToc = 4;
constexpr uint32_t kHasQuality = 8;
constexpr size_t kTocEntries = 100;
// The Xing header follows the header, a CRC and at most 32 bytes of side
// information.
constexpr size_t kLastXingAt = 4 + 2 + 32;

// Offsets inside the LAME tag, which follows the Xing fields.
constexpr size_t kLameTagBytes = 36;
constexpr size_t kDelayPaddingAt = 21; // 12 bits each
constexpr size_t kMusicLengthAt = 28;  // bytes of the stream, this frame included
constexpr size_t kMusicCrcAt = 32;
constexpr size_t kTagCrcAt = 34; // CRC-16 of the frame's bytes before it

// A 32-bit field of a count that may not fit: the largest it holds.
uint32_t Saturated32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

} // namespace

bool LameTagFrame::Fill(std::vector<BYTE>* framePointer, const StreamCounts& counts)
{
    std::vector<BYTE>& frame = *framePointer;
    // libmp3lame puts the Xing header behind the side information, before
    // the CRC's two bytes are counted when the frames carry one.
    size_t headBytes = 4;
    while (headBytes + 8 <= std::min<size_t>(frame.size(), kLastXingAt + 8) &&
           std::memcmp(&frame[headBytes], "Xing", 4) != 0 && std::memcmp(&frame[headBytes], "Info", 4) != 0)
        ++headBytes;
    if (headBytes > kLastXingAt || headBytes + 8 > frame.size())
        return false;
    BYTE* xing = &frame[headBytes];
    const uint32_t flags = byte_order::Be32(xing + 4);
    size_t at = headBytes + 8;
    const size_t lameAt = at + ((flags & kHasFrames) ? 4 : 0) + ((flags & kHasBytes) ? 4 : 0) +
                          ((flags & kHasToc) ? kTocEntries : 0) + ((flags & kHasQuality) ? 4 : 0);
    if (lameAt + kLameTagBytes > frame.size() || std::memcmp(&frame[lameAt], "LAME", 4) != 0)
        return false;

    const uint64_t streamBytes = frame.size() + counts.musicBytes;
    if (flags & kHasFrames) {
        byte_order::PutBe32(&frame[at], Saturated32(counts.frames));
        at += 4;
    }
    if (flags & kHasBytes) {
        byte_order::PutBe32(&frame[at], Saturated32(streamBytes));
        at += 4;
    }
    if (flags & kHasToc) {
        // Entry i: where the frame i% into the stream starts, in 1/256 of
        // the stream's bytes.
        for (size_t i = 0; i < kTocEntries; ++i) {
            uint64_t frameIndex = counts.frames * i / kTocEntries;
            uint64_t offset = frame.size();
            if (counts.starts && frameIndex < counts.starts->size())
                offset += (*counts.starts)[static_cast<size_t>(frameIndex)];
            frame[at + i] = static_cast<BYTE>(std::min<uint64_t>(255, offset * 256 / streamBytes));
        }
    }

    BYTE* lame = &frame[lameAt];
    const unsigned delay = std::min(counts.delay, 4095u);
    const unsigned padding = std::min(counts.padding, 4095u);
    lame[kDelayPaddingAt] = static_cast<BYTE>(delay >> 4);
    lame[kDelayPaddingAt + 1] = static_cast<BYTE>(((delay & 15) << 4) | (padding >> 8));
    lame[kDelayPaddingAt + 2] = static_cast<BYTE>(padding);
    byte_order::PutBe32(lame + kMusicLengthAt, Saturated32(streamBytes));
    byte_order::PutBe16(lame + kMusicCrcAt, counts.musicCrc);
    Crc16 tagCrc;
    tagCrc.Add(frame.data(), lameAt + kTagCrcAt);
    byte_order::PutBe16(lame + kTagCrcAt, tagCrc.Value());
    return true;
}

} // namespace lame_enc
