// How a Windows Media reader is brought to the point where its output is
// known: open the file, wait for the reader's WMT_OPENED, read output 0's
// media type. The WMA probe and the decode stage's callback both start so.
//
// Threads: Open runs on the caller's thread; the callback's OnStatus (on the
// reader's thread) must set `openedEvent` on WMT_OPENED.
#pragma once

#include "wmf/Wmf.h"

namespace sonomill {

class WmaReaderOpening {
public:
    struct Output {
        bool opened = false; // the reader took the open (and must be closed)
        bool audio = false;  // output 0 is audio
        WAVEFORMATEX format{}; // its wave format when the media type holds one, else zeros
    };

    // Opens `path` (UTF-16) with `reader`, answering to `callback`, and fills
    // `output`. The status of the failing step, else that of GetMediaType.
    // `openedEvent` is left reset.
    static HRESULT Open(IWMReader* reader, LPCWSTR path, IWMReaderCallback* callback, HANDLE openedEvent,
                        Output& output);
};

} // namespace sonomill
