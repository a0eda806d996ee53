// The file-level header attributes a reader reports for an open file, and
// how IWMHeaderInfo::GetAttributeByName copies them out. Internal.
#pragma once

#include "wmf/Wmf.h"

struct AVFormatContext;
struct AVIOContext;

namespace wmf {

class HeaderAttributes {
public:
    HeaderAttributes() = default;
    // `duration` in 100-ns units, `bitrate` in bits per second; 0 when the
    // file does not say.
    HeaderAttributes(QWORD duration, DWORD bitrate) : duration(duration), bitrate(bitrate) {}
    // What libavformat read from an opened file's header; `playDuration`
    // (see PlayDuration) where libavformat gives no duration.
    static HeaderAttributes Of(const AVFormatContext& format, QWORD playDuration = 0);
    // The play duration less the preroll, in 100-ns units, from the file
    // properties object of the ASF header that `io` reads from its start; 0
    // when the header has none or marks the file as a broadcast. libavformat
    // keeps it from its streams when the file's size differs from the one the
    // header states, as after a tagger has grown the header. Leaves `io` at
    // the start of the file.
    static QWORD PlayDuration(AVIOContext* io);

    // GetAttributeByName (see Wmf.h), for a file that is open.
    HRESULT Get(const WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) const;

private:
    QWORD duration = 0;
    DWORD bitrate = 0;
};

} // namespace wmf
