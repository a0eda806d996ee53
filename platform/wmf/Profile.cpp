/*
 * Keeps a profile's streams as plain descriptions and hands them out as StreamConfig objects built
 * on request. A new stream goes from CreateNewStream to the caller, who fills it in, and joins the
 * profile only when AddStream reads it back through its interface. ReadProfile collects the
 * streams of a whole profile in the same way, through IWMProfile.
 */
#include "wmf/Profile.h"

#include <new>

#include "wmf/WmText.h"

namespace wmf {

Profile::Profile(WMT_VERSION version) : version(version) {}

HRESULT Profile::QueryInterface(REFIID iid, void** object)
{
    return Answer(iid, object, {{IID_IWMProfile, this}});
}

HRESULT Profile::GetVersion(WMT_VERSION* out) { return Give(out, version); }

HRESULT Profile::GetName(WCHAR* out, DWORD* count) { return CopyText(name, out, count); }

HRESULT Profile::SetName(const WCHAR* text) { return StoreText<DWORD>(text, name); }

HRESULT Profile::GetStreamCount(DWORD* count) { return Give(count, static_cast<DWORD>(streams.size())); }

HRESULT Profile::GetStream(DWORD index, IWMStreamConfig** config)
{
    if (!config)
        return E_POINTER;
    *config = nullptr;
    if (index >= streams.size())
        return E_INVALIDARG;
    *config = new (std::nothrow) StreamConfig(streams[index]);
    return *config ? S_OK : E_OUTOFMEMORY;
}

HRESULT Profile::CreateNewStream(REFGUID streamType, IWMStreamConfig** config)
{
    if (!config)
        return E_POINTER;
    *config = nullptr;
    if (streamType != WMMEDIATYPE_Audio && streamType != WMMEDIATYPE_Video)
        return E_INVALIDARG;
    StreamDescription stream;
    stream.streamType = streamType;
    stream.mediaType = MediaType::Empty(streamType);
    *config = new (std::nothrow) StreamConfig(std::move(stream));
    return *config ? S_OK : E_OUTOFMEMORY;
}

HRESULT Profile::AddStream(IWMStreamConfig* config)
{
    StreamDescription stream;
    HRESULT hr = ReadStream(config, stream);
    if (FAILED(hr))
        return hr;
    if (stream.number < 1 || stream.number > 63)
        return E_INVALIDARG;
    // Numbers identify streams, so a second stream 2 is refused. With 1 to 63 allowed, a profile
    // holds at most 63 streams.
    for (const StreamDescription& other : streams)
        if (other.number == stream.number)
            return E_INVALIDARG;
    streams.push_back(std::move(stream));
    return S_OK;
}

HRESULT ReadProfile(IWMProfile* profile, std::vector<StreamDescription>& out)
{
    if (!profile)
        return E_INVALIDARG;
    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    if (FAILED(hr))
        return hr;
    // Filled apart from `out`, which keeps its old content if any stream fails.
    std::vector<StreamDescription> streams;
    // The bound of 64 keeps a wild count from another object from running the loop on; such a
    // count is refused below, while 63 passes.
    for (DWORD i = 0; i < count && i < 64; ++i) {
        Ref<IWMStreamConfig> config;
        hr = profile->GetStream(i, config.Out());
        if (FAILED(hr))
            return hr;
        StreamDescription stream;
        hr = ReadStream(config.get(), stream);
        if (FAILED(hr))
            return hr;
        streams.push_back(std::move(stream));
    }
    if (count >= 64)
        return NS_E_INVALID_PROFILE;
    out = std::move(streams);
    return S_OK;
}

} // namespace wmf
