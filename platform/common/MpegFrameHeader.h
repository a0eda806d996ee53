// The four bytes that start an MPEG audio frame: what they name (version,
// layer, bitrate, sample rate) and how long the frame is, for every layer.
// Header-only and dependency-free, so the library's MP3 probe and the
// encoder module's frame reader read headers by the same tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpeg_frame {

// Version codes (header bits 20..19) and layer codes (bits 18..17).
inline constexpr uint8_t kVersionMpeg25 = 0;
inline constexpr uint8_t kVersionReserved = 1;
inline constexpr uint8_t kVersionMpeg2 = 2;
inline constexpr uint8_t kVersionMpeg1 = 3;
inline constexpr uint8_t kLayerReserved = 0;
inline constexpr uint8_t kLayer3 = 1;
inline constexpr uint8_t kLayer2 = 2;
inline constexpr uint8_t kLayer1 = 3;
// Channel mode (bits 7..6) of a single channel.
inline constexpr uint8_t kModeMono = 3;

// Bitrates in kbit/s by bitrate index (0 free format, 15 bad: both 0 here).
inline constexpr uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},    // MPEG-2 and 2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},         // MPEG-2 and 2.5 Layers II, III
};

// Sample rates in Hz by version code and sample-rate index (3 reserved).
inline constexpr uint16_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0},  // MPEG-2.5
    {0, 0, 0, 0},             // reserved version
    {22050, 24000, 16000, 0}, // MPEG-2
    {44100, 48000, 32000, 0}, // MPEG-1
};

// Samples per frame by version code and layer code.
inline constexpr uint16_t kSamplesPerFrame[4][4] = {
    // reserved, Layer III, Layer II, Layer I
    {0, 576, 1152, 384},  // MPEG-2.5
    {0, 0, 0, 0},         // reserved version
    {0, 576, 1152, 384},  // MPEG-2
    {0, 1152, 1152, 384}, // MPEG-1
};

// Bytes of Layer III side information, after the header and its CRC.
inline constexpr uint8_t kLayer3SideBytes[2][2] = {
    // mono, other channel modes
    {17, 32}, // MPEG-1
    {9, 17},  // MPEG-2 and 2.5
};

inline uint8_t VersionOf(const uint8_t* b) { return (b[1] >> 3) & 3; }
inline uint8_t LayerOf(const uint8_t* b) { return (b[1] >> 1) & 3; }

// Row of kBitrates for a version and layer code; -1 for the reserved ones.
inline int BitrateRow(uint8_t version, uint8_t layer)
{
    if (layer == kLayerReserved || version == kVersionReserved)
        return -1;
    if (version == kVersionMpeg1)
        return layer == kLayer1 ? 0 : (layer == kLayer3 ? 2 : 1);
    return layer == kLayer1 ? 3 : 4;
}

// Side information bytes of a Layer III frame of this version and mode.
inline size_t Layer3SideBytes(uint8_t version, uint8_t channelMode)
{
    return kLayer3SideBytes[version == kVersionMpeg1 ? 0 : 1][channelMode == kModeMono ? 0 : 1];
}

// True for four bytes that start an MPEG audio frame read here: the 11-bit
// sync, no reserved version, layer, sample rate or emphasis, and neither
// the free-format nor the bad bitrate index.
inline bool IsFrameHeader(const uint8_t* b)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const uint8_t bitrate = b[2] >> 4;
    const uint8_t rate = (b[2] >> 2) & 3;
    const uint8_t emphasis = b[3] & 3;
    return VersionOf(b) != kVersionReserved && LayerOf(b) != kLayerReserved && bitrate != 15 && bitrate != 0 &&
           rate != 3 && emphasis != 2;
}

// Bytes of the frame that the header `b` starts (padding included); 0 when
// IsFrameHeader refuses it.
inline uint32_t FrameLength(const uint8_t* b)
{
    if (!IsFrameHeader(b))
        return 0;
    const uint8_t version = VersionOf(b);
    const uint8_t layer = LayerOf(b);
    const uint32_t kbps = kBitrates[BitrateRow(version, layer)][b[2] >> 4];
    const uint32_t rate = kSampleRates[version][(b[2] >> 2) & 3];
    const uint32_t padding = (b[2] >> 1) & 1;
    if (layer == kLayer1)
        return (12 * kbps * 1000 / rate + padding) * 4;
    return kSamplesPerFrame[version][layer] / 8 * kbps * 1000 / rate + padding;
}

} // namespace mpeg_frame
