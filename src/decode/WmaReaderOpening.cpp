#include "decode/WmaReaderOpening.h"

#include "win32/Kernel.h"

namespace sonomill {

namespace {

// GetMediaType fills the record and its format block into this much room.
constexpr DWORD kMediaTypeBuffer = 1024;

} // namespace

HRESULT WmaReaderOpening::Open(IWMReader* reader, LPCWSTR path, IWMReaderCallback* callback, HANDLE openedEvent,
                               Output& output)
{
    output = Output{};
    HRESULT status = reader->Open(path, callback, nullptr);
    if (FAILED(status))
        return status; // no WMT_OPENED will come
    output.opened = true;
    // A successful Open is always answered by WMT_OPENED (or WMT_ERROR),
    // whatever the file holds.
    WaitForSingleObject(openedEvent, INFINITE);
    ResetEvent(openedEvent);

    IWMOutputMediaProps* props = nullptr;
    status = reader->GetOutputProps(0, &props);
    if (FAILED(status))
        return status;
    alignas(8) BYTE buffer[kMediaTypeBuffer];
    DWORD size = kMediaTypeBuffer;
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer);
    status = props->GetMediaType(type, &size);
    props->Release();
    if (FAILED(status))
        return status;
    output.audio = type->majortype == WMMEDIATYPE_Audio;
    if (output.audio && type->pbFormat && type->cbFormat >= sizeof(WAVEFORMATEX))
        output.format = *reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return status;
}

} // namespace sonomill
