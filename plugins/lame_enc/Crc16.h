// The CRC-16 of the LAME tag (its own bytes and the music's): polynomial
// 0x8005 bit-reversed (0xA001), initial value 0, as libmp3lame computes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lame_enc {

class Crc16 {
public:
    void Add(const uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            value = static_cast<uint16_t>((value >> 8) ^ Table()[(value ^ bytes[i]) & 0xFF]);
    }
    uint16_t Value() const { return value; }

private:
    static const std::array<uint16_t, 256>& Table()
    {
        static const std::array<uint16_t, 256> table = [] {
            std::array<uint16_t, 256> made{};
            for (unsigned i = 0; i < 256; ++i) {
                unsigned crc = i;
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
                made[i] = static_cast<uint16_t>(crc);
            }
            return made;
        }();
        return table;
    }

    uint16_t value = 0;
};

} // namespace lame_enc
