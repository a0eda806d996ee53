/*
 * Packs a wave format header and its extra bytes into one contiguous buffer.
 */
#include "acm/AcmFormatRecord.h"

#include <algorithm>
#include <cstring>

AcmFormatRecord::AcmFormatRecord(const WAVEFORMATEX& format, const std::vector<uint8_t>& extra)
{
    // cbSize is 16 bits wide: longer extra data cannot be described.
    size_t extraSize = std::min<size_t>(extra.size(), 0xFFFF);
    bytes.resize(sizeof(WAVEFORMATEX) + extraSize);
    WAVEFORMATEX head = format;
    // The caller's cbSize is replaced, so the header agrees with the buffer's size.
    head.cbSize = static_cast<WORD>(extraSize);
    std::memcpy(bytes.data(), &head, sizeof head);
    if (extraSize)
        std::memcpy(bytes.data() + sizeof head, extra.data(), extraSize);
}
