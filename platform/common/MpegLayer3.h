// What an MP3 stream can carry: the sample rates of the MPEG versions and
// the Layer III bitrates of each, as the encoder module (lame_enc.so)
// accepts them. Header-only and dependency-free, so the encoder module
// checks a record against the same lists the library names in a refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace mpeg_layer3 {

enum class Version { Mpeg1, Mpeg2, Mpeg25 };

struct RateRow {
    uint32_t rate;
    Version version;
};

// Sample rates a frame header can name, highest first.
inline constexpr RateRow kRates[] = {
    {48000, Version::Mpeg1},  {44100, Version::Mpeg1},  {32000, Version::Mpeg1},
    {24000, Version::Mpeg2},  {22050, Version::Mpeg2},  {16000, Version::Mpeg2},
    {12000, Version::Mpeg25}, {11025, Version::Mpeg25}, {8000, Version::Mpeg25},
};

// Bitrates in kbit/s, ascending (the free format is not offered).
struct Bitrates {
    const uint32_t* values;
    size_t count;

    const uint32_t* begin() const { return values; }
    const uint32_t* end() const { return values + count; }
    bool Contains(uint32_t kbps) const
    {
        for (uint32_t value : *this)
            if (value == kbps)
                return true;
        return false;
    }
};

inline constexpr uint32_t kMpeg1Bitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
inline constexpr uint32_t kMpeg2Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// MPEG-2.5 frames could name MPEG-2's list, but libmp3lame encodes no more
// than 64 kbit/s at those rates.
inline constexpr uint32_t kMpeg25Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64};

// The row of `rate`, or nullptr for a rate no frame header names.
inline const RateRow* FindRate(uint32_t rate)
{
    for (const RateRow& row : kRates)
        if (row.rate == rate)
            return &row;
    return nullptr;
}

// The constant bitrates of a version.
inline Bitrates BitratesOf(Version version)
{
    switch (version) {
    case Version::Mpeg1:
        return {kMpeg1Bitrates, std::size(kMpeg1Bitrates)};
    case Version::Mpeg2:
        return {kMpeg2Bitrates, std::size(kMpeg2Bitrates)};
    case Version::Mpeg25:
        break;
    }
    return {kMpeg25Bitrates, std::size(kMpeg25Bitrates)};
}

// What a VBR bound may be: 0 (no bound) or any Layer III bitrate of any
// version, since it is a limit; libmp3lame keeps the bounds within the range
// of the output's version.
inline bool IsVbrBound(uint32_t kbps)
{
    return kbps == 0 || BitratesOf(Version::Mpeg1).Contains(kbps) || BitratesOf(Version::Mpeg2).Contains(kbps);
}

} // namespace mpeg_layer3
