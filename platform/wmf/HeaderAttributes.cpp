#include "wmf/HeaderAttributes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

namespace wmf {

HeaderAttributes HeaderAttributes::Of(const AVFormatContext& format)
{
    // The demuxer gives each stream the header's play duration less the
    // preroll; the file's own duration is only set by a stream-info pass,
    // which the reader does not run.
    constexpr AVRational k100ns{1, 10000000};
    int64_t length = format.duration != AV_NOPTS_VALUE ? av_rescale_q(format.duration, AV_TIME_BASE_Q, k100ns) : 0;
    int64_t bits = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (format.duration == AV_NOPTS_VALUE && stream->duration != AV_NOPTS_VALUE)
            length = std::max(length, av_rescale_q(stream->duration, stream->time_base, k100ns));
        bits += std::max<int64_t>(stream->codecpar->bit_rate, 0);
    }
    if (bits == 0)
        bits = format.bit_rate;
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
    WORD room = *length;
    *length = size;
    if (!value)
        return S_OK;
    if (room < size)
        return ASF_E_BUFFERTOOSMALL;
    std::memcpy(value, bytes, size);
    return S_OK;
}

} // namespace wmf
