// The length of an ID3v2 tag at the start of a file, from its 10-byte
// header: "ID3", major version and revision (never 0xFF), flags, and a
// 28-bit synchsafe size (four bytes of seven bits, most significant first)
// that counts neither the header nor the footer.
//   - The flags' bit 4 says a 10-byte footer follows the tag; it counts.
//   - A size byte with its top bit set is no synchsafe size: there is no
//     tag, and the bytes are read as whatever else they may be.
// Callers that know the file's length also treat a tag running past the
// end as none. Header-only, for the library's readers and the encoder
// module's VBR tag writer alike.
#pragma once

#include <cstdint>

namespace id3v2 {

constexpr uint32_t kHeaderBytes = 10;
constexpr uint32_t kFooterBytes = 10;
constexpr uint8_t kFooterFlag = 0x10; // in the flags byte, header[5]

// Bytes the tag takes (header, body and footer); 0 when `header` starts no
// ID3v2 tag. `length` is how many bytes of `header` are there.
inline uint32_t TagSize(const uint8_t* header, uint32_t length)
{
    if (length < kHeaderBytes || header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF ||
        header[4] == 0xFF)
        return 0;
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (header[i] & 0x80)
            return 0;
        size = size << 7 | header[i];
    }
    return kHeaderBytes + size + ((header[5] & kFooterFlag) ? kFooterBytes : 0);
}

} // namespace id3v2
