#include "Layer3Frame.h"

#include <cstdint>

#include "common/MpegFrameHeader.h"

namespace lame_enc {

namespace {

// Reads bits MSB first.
class BitReader {
public:
    explicit BitReader(const BYTE* bytes) : bytes(bytes) {}
    unsigned Read(unsigned count)
    {
        unsigned value = 0;
        for (unsigned i = 0; i < count; ++i, ++at)
            value = (value << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
        return value;
    }
    void Skip(unsigned count) { at += count; }

private:
    const BYTE* bytes;
    size_t at = 0;
};

// The frame CRC: CRC-16 with polynomial 0x8005 from 0xFFFF over the
// header's last two bytes and the side information.
uint16_t FrameCrc(const BYTE* head, size_t sideBytes)
{
    uint16_t crc = 0xFFFF;
    auto add = [&crc](BYTE byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (top)
                crc ^= 0x8005;
        }
    };
    add(head[2]);
    add(head[3]);
    for (size_t i = 0; i < sideBytes; ++i)
        add(head[6 + i]);
    return crc;
}

} // namespace

void Layer3Frame::SetMainDataBegin(BYTE* head, size_t mainDataBegin)
{
    const bool mpeg1 = mpeg_frame::VersionOf(head) == mpeg_frame::kVersionMpeg1;
    const bool crc = (head[1] & 1) == 0;
    BYTE* side = head + (crc ? 6 : 4);
    if (mpeg1) {
        side[0] = static_cast<BYTE>(mainDataBegin >> 1);
        side[1] = static_cast<BYTE>((side[1] & 0x7F) | ((mainDataBegin & 1) << 7));
    } else {
        side[0] = static_cast<BYTE>(mainDataBegin);
    }
    if (crc) {
        const uint16_t value = FrameCrc(head, mpeg_frame::Layer3SideBytes(mpeg_frame::VersionOf(head), head[3] >> 6));
        head[4] = static_cast<BYTE>(value >> 8);
        head[5] = static_cast<BYTE>(value);
    }
}

bool Layer3Frame::Read(const BYTE* b, size_t available, Layer3Frame* frame)
{
    if (available < 4 || !mpeg_frame::IsFrameHeader(b) || mpeg_frame::LayerOf(b) != mpeg_frame::kLayer3)
        return false;
    const bool mpeg1 = mpeg_frame::VersionOf(b) == mpeg_frame::kVersionMpeg1;
    const unsigned channels = (b[3] >> 6) == mpeg_frame::kModeMono ? 1 : 2;
    const bool crc = (b[1] & 1) == 0;

    Layer3Frame read;
    read.frameBytes = mpeg_frame::FrameLength(b);
    const size_t sideAt = crc ? 6 : 4;
    read.headBytes = sideAt + mpeg_frame::Layer3SideBytes(mpeg_frame::VersionOf(b), b[3] >> 6);
    if (available < read.headBytes || read.frameBytes < read.headBytes)
        return false;

    BitReader side(b + sideAt);
    read.mainDataBegin = side.Read(mpeg1 ? 9 : 8);
    // Private bits, and in MPEG-1 the scale factor selection of each channel.
    side.Skip(mpeg1 ? (channels == 1 ? 5 + 4 : 3 + 8) : (channels == 1 ? 1 : 2));
    size_t bits = 0;
    const unsigned granules = mpeg1 ? 2 : 1;
    for (unsigned granule = 0; granule < granules; ++granule) {
        for (unsigned channel = 0; channel < channels; ++channel) {
            bits += side.Read(12);
            // The rest of the granule's channel record: 47 bits in MPEG-1
            // (big_values to count1table_select), 51 in MPEG-2 (its
            // scalefac_compress is 9 bits, and it has no preflag).
            side.Skip(mpeg1 ? 47 : 51);
        }
    }
    read.mainDataBytes = (bits + 7) / 8;
    *frame = read;
    return true;
}

} // namespace lame_enc
