// Learns a WMA file's channel count and sample rate before the converter
// chooses a route: opens it with a Windows Media reader, reads output 0's
// media type and closes it again. The header's play duration and bitrate
// are read on the way, for GetSourceInfo.
//
// Threads: ProbeWmaFormat on the caller's thread; OnStatus and OnSample on
// the reader's. One probe per object at a time.
#pragma once

#include <atomic>

#include "wmf/Wmf.h"

namespace sonomill {

class WmaProbe final : public IWMReaderCallback {
public:
    // Obtains the reader (the probe works without one and then finds nothing).
    WmaProbe();
    // Releases the reader (which waits for its thread), then the event.
    virtual ~WmaProbe();
    WmaProbe(const WmaProbe&) = delete;
    WmaProbe& operator=(const WmaProbe&) = delete;

    // `path` is UTF-16. *channels and *sampleRate are those of output 0 when
    // it is audio, else 0. Returns 1 when there is no reader, else the
    // status of the last step that ran (the open, the output, its media
    // type). A file the reader cannot open gives 0 and 0.
    HRESULT ProbeWmaFormat(LPCWSTR path, DWORD* channels, DWORD* sampleRate);
    // Of the file the last ProbeWmaFormat opened, 0 when unknown: the play
    // duration in 100-ns units and the bitrate in bits per second.
    QWORD Duration() const { return duration; }
    DWORD Bitrate() const { return bitrate; }

    // IUnknown: no interfaces are answered; the count never frees the object.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // WMT_ERROR, WMT_OPENED and WMT_CLOSED set openEvent.
    HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) override;
    HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                     void* context) override;

private:
    // Reads Duration and Bitrate through the reader's IWMHeaderInfo.
    void ReadHeader();

    HANDLE openEvent;
    std::atomic<ULONG> refCount{1};
    IWMReader* reader = nullptr;
    QWORD duration = 0;
    DWORD bitrate = 0;
};

} // namespace sonomill
