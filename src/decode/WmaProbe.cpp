#include "decode/WmaProbe.h"

#include "decode/WmaReaderOpening.h"
#include "win32/Kernel.h"

namespace sonomill {

namespace {

// How long the probe waits for the reader to confirm the close.
constexpr DWORD kCloseWaitMs = 1000;
// The rights value the probe asks its reader with.
constexpr DWORD kProbeRights = 0xFFFFFFFFu;

// Reads a file-level (stream 0) attribute of type `expected` into `value`;
// leaves it as it is when the header does not give one.
template <class T>
void FileAttribute(IWMHeaderInfo* header, LPCWSTR name, WMT_ATTR_DATATYPE expected, T& value)
{
    WORD stream = 0;
    WMT_ATTR_DATATYPE type = expected;
    T read = 0;
    WORD size = sizeof read;
    if (SUCCEEDED(header->GetAttributeByName(&stream, name, &type, reinterpret_cast<BYTE*>(&read), &size)) &&
        type == expected && size == sizeof read)
        value = read;
}

} // namespace

WmaProbe::WmaProbe() : openEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    if (FAILED(WMCreateReader(nullptr, kProbeRights, &reader)))
        reader = nullptr;
}

WmaProbe::~WmaProbe()
{
    if (reader)
        reader->Release();
    if (openEvent)
        CloseHandle(openEvent);
}

HRESULT WmaProbe::ProbeWmaFormat(LPCWSTR path, DWORD* channels, DWORD* sampleRate)
{
    DWORD foundChannels = 0;
    DWORD foundRate = 0;
    duration = 0;
    bitrate = 0;
    auto answer = [&] {
        if (channels)
            *channels = foundChannels;
        if (sampleRate)
            *sampleRate = foundRate;
    };
    if (!reader || !openEvent) {
        answer();
        return S_FALSE;
    }

    WmaReaderOpening::Output output;
    HRESULT status = WmaReaderOpening::Open(reader, path, this, openEvent, output);
    if (output.opened)
        ReadHeader();
    foundChannels = output.format.nChannels;
    foundRate = output.format.nSamplesPerSec;
    // A close that is refused (nothing was opened) is answered by nothing:
    // only a close that was taken is waited for.
    if (SUCCEEDED(reader->Close()))
        WaitForSingleObject(openEvent, kCloseWaitMs);
    ResetEvent(openEvent);
    answer();
    return status;
}

void WmaProbe::ReadHeader()
{
    IWMHeaderInfo* header = nullptr;
    if (FAILED(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header))) || !header)
        return;
    FileAttribute(header, g_wszWMDuration, WMT_TYPE_QWORD, duration);
    FileAttribute(header, g_wszWMBitrate, WMT_TYPE_DWORD, bitrate);
    header->Release();
}

HRESULT WmaProbe::QueryInterface(REFIID, void** object)
{
    if (object)
        *object = nullptr;
    return E_NOINTERFACE;
}

ULONG WmaProbe::AddRef() { return ++refCount; }

ULONG WmaProbe::Release() { return --refCount; }

HRESULT WmaProbe::OnStatus(WMT_STATUS status, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*)
{
    if (status == WMT_ERROR || status == WMT_OPENED || status == WMT_CLOSED)
        SetEvent(openEvent);
    return S_OK;
}

HRESULT WmaProbe::OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) { return S_OK; }

} // namespace sonomill
