// The file-level header attributes a reader reports for an open file, and
// how IWMHeaderInfo::GetAttributeByName copies them out. Internal.
#pragma once

#include "wmf/Wmf.h"

struct AVFormatContext;

namespace wmf {

class HeaderAttributes {
public:
    HeaderAttributes() = default;
    // `duration` in 100-ns units, `bitrate` in bits per second; 0 when the
    // file does not say.
    HeaderAttributes(QWORD duration, DWORD bitrate) : duration(duration), bitrate(bitrate) {}
    // What libavformat read from an opened file's header.
    static HeaderAttributes Of(const AVFormatContext& format);

    // GetAttributeByName (see Wmf.h), for a file that is open.
    HRESULT Get(const WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) const;

private:
    QWORD duration = 0;
    DWORD bitrate = 0;
};

} // namespace wmf
