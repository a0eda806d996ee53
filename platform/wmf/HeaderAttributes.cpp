/*
 * Finds an ASF file's duration and bit rate and copies them out by attribute name. PlayDuration
 * walks the raw header objects and rewinds; its result goes to Of, which prefers libavformat's
 * figures and falls back on it. Get then answers from the two stored numbers without touching the
 * file.
 */
#include "wmf/HeaderAttributes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/ByteOrder.h"

namespace wmf {

namespace {

constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

} // namespace

QWORD HeaderAttributes::PlayDuration(AVIOContext* io)
{
    QWORD result = 0;
    uint8_t head[30];
    // The 30 bytes hold the identifier, the header size at offset 16 and the object count at 24;
    // the first object follows directly.
    if (avio_read(io, head, sizeof head) == sizeof head && std::memcmp(head, kHeaderObject, 16) == 0) {
        uint64_t headerEnd = byte_order::Le64(head + 16);
        uint32_t count = byte_order::Le32(head + 24);
        uint64_t at = sizeof head;
        // Requiring room for a 24-byte object head also keeps `headerEnd - at` below from
        // wrapping.
        for (uint32_t i = 0; i < count && at + 24 <= headerEnd; ++i) {
            uint8_t object[92];
            if (avio_seek(io, static_cast<int64_t>(at), SEEK_SET) < 0 || avio_read(io, object, 24) != 24)
                break;
            uint64_t size = byte_order::Le64(object + 16);
            // An object that claims more than the header holds ends the walk:
            // a damaged size would wrap `at` back into the header.
            if (size < 24 || size > headerEnd - at)
                break;
            if (std::memcmp(object, kFilePropertiesObject, 16) == 0) {
                if (size >= sizeof object && avio_read(io, object + 24, sizeof object - 24) == sizeof object - 24 &&
                    (object[88] & 1) == 0) {
                    uint64_t play = byte_order::Le64(object + 64);
                    uint64_t prerollMs = byte_order::Le64(object + 80); // milliseconds, the play duration in 100 ns
                    // Dividing `play` avoids overflow in the multiplication. A play value of
                    // 50000000 with 3000 ms of preroll leaves 20000000, or 2 s; with 6000 ms, more
                    // than the 5000 available, it leaves 0.
                    uint64_t preroll = prerollMs > play / 10000 ? play : prerollMs * 10000;
                    result = play - preroll;
                }
                break;
            }
            at += size;
        }
    }
    // Every path rewinds, so whoever reads `io` next starts at the header again.
    avio_seek(io, 0, SEEK_SET);
    return result;
}

HeaderAttributes HeaderAttributes::Of(const AVFormatContext& format, QWORD playDuration)
{
    // The demuxer gives each stream the header's play duration less the
    // preroll; the file's own duration is only set by a stream-info pass,
    // which the reader does not run.
    constexpr AVRational k100ns{1, 10000000};
    int64_t length = format.duration != AV_NOPTS_VALUE ? av_rescale_q(format.duration, AV_TIME_BASE_Q, k100ns) : 0;
    int64_t bits = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        // Stream durations count only when the container has none; the longest wins, each
        // converted from its own time base.
        if (format.duration == AV_NOPTS_VALUE && stream->duration != AV_NOPTS_VALUE)
            length = std::max(length, av_rescale_q(stream->duration, stream->time_base, k100ns));
        bits += std::max<int64_t>(stream->codecpar->bit_rate, 0);
    }
    // Zero means libavformat gave no length, so the header's own value steps in, capped to fit the
    // signed type.
    if (length == 0)
        length = static_cast<int64_t>(std::min<QWORD>(playDuration, INT64_MAX));
    if (bits == 0)
        bits = format.bit_rate;
    // The sum is 64-bit, but the attribute is a DWORD: larger totals stop at its maximum and
    // negative ones become 0.
    bits = std::clamp<int64_t>(bits, 0, std::numeric_limits<DWORD>::max());
    return HeaderAttributes(static_cast<QWORD>(std::max<int64_t>(length, 0)), static_cast<DWORD>(bits));
}

HRESULT HeaderAttributes::Get(const WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                              WORD* length) const
{
    if (!streamNumber || !name)
        return E_INVALIDARG;
    if (!type || !length)
        return E_POINTER;
    std::u16string_view wanted(name);
    const void* bytes = nullptr;
    WORD size = 0;
    WMT_ATTR_DATATYPE kind = WMT_TYPE_DWORD;
    // Stream number 0 addresses the file as a whole; the same name with another stream number is
    // not found.
    if (*streamNumber == 0 && wanted == g_wszWMDuration) {
        bytes = &duration;
        size = sizeof duration;
        kind = WMT_TYPE_QWORD;
    } else if (*streamNumber == 0 && wanted == g_wszWMBitrate) {
        bytes = &bitrate;
        size = sizeof bitrate;
    } else
        return ASF_E_NOTFOUND;
    *type = kind;
    // The caller's room is saved before the needed size replaces it. Type and size are thus
    // reported even when `value` is null or too small: room for 4 bytes with the duration asked
    // gives ASF_E_BUFFERTOOSMALL and a length of 8.
    WORD room = *length;
    *length = size;
    if (!value)
        return S_OK;
    if (room < size)
        return ASF_E_BUFFERTOOSMALL;
    // Copied bytewise because `value` need not be aligned for a QWORD.
    std::memcpy(value, bytes, size);
    return S_OK;
}

} // namespace wmf
