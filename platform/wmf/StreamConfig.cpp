/*
 * Reads a stream's description out of an IWMStreamConfig and implements the object that holds one.
 * ReadStream goes through the interface alone, names first by size and then by content, and asks
 * the same object for its media properties. StreamConfig keeps a single StreamDescription behind
 * both of its interfaces, so the stream type also serves as the major type. Nothing here locks.
 */
#include "wmf/StreamConfig.h"

#include "wmf/MediaProps.h"
#include "wmf/WmText.h"

namespace wmf {

namespace {

// Reads one of the stream's names through a getter of IWMStreamConfig.
HRESULT ReadName(IWMStreamConfig* config, HRESULT (IWMStreamConfig::*getter)(WCHAR*, WORD*), std::u16string& out)
{
    // The getter runs twice: a null buffer yields the count, then a buffer of that size is filled.
    // For "abc" the count is 4, four units are read and the trim leaves 3. A count of 0 skips the
    // second call and gives an empty name.
    WORD count = 0;
    HRESULT hr = (config->*getter)(nullptr, &count);
    if (FAILED(hr))
        return hr;
    std::u16string text(count, u'\0');
    if (count > 0) {
        hr = (config->*getter)(text.data(), &count);
        if (FAILED(hr))
            return hr;
    }
    // Up to the terminator (the count includes it).
    text.resize(std::u16string(text.c_str()).size());
    out = std::move(text);
    return S_OK;
}

} // namespace

HRESULT ReadStream(IWMStreamConfig* config, StreamDescription& out)
{
    if (!config)
        return E_INVALIDARG;
    // Filled aside and moved into `out` only at the end, so a failure at any step leaves the
    // caller's description as it was.
    StreamDescription read;
    HRESULT hr = config->GetStreamType(&read.streamType);
    if (SUCCEEDED(hr))
        hr = config->GetStreamNumber(&read.number);
    if (SUCCEEDED(hr))
        hr = ReadName(config, &IWMStreamConfig::GetStreamName, read.name);
    if (SUCCEEDED(hr))
        hr = ReadName(config, &IWMStreamConfig::GetConnectionName, read.connection);
    if (SUCCEEDED(hr))
        hr = config->GetBitrate(&read.bitrate);
    if (SUCCEEDED(hr))
        hr = config->GetBufferWindow(&read.bufferWindow);
    if (FAILED(hr))
        return hr;
    Ref<IWMMediaProps> props;
    hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(props.Out()));
    if (FAILED(hr))
        return hr;
    hr = read.mediaType.ReadFrom(props.get());
    if (FAILED(hr))
        return hr;
    out = std::move(read);
    return S_OK;
}

StreamConfig::StreamConfig(StreamDescription description) : stream(std::move(description)) {}

HRESULT StreamConfig::QueryInterface(REFIID iid, void** object)
{
    // The caller receives an untyped pointer, so each cast has to select the base that belongs to
    // the requested interface.
    return Answer(iid, object,
                  {{IID_IWMStreamConfig, static_cast<IWMStreamConfig*>(this)},
                   {IID_IWMMediaProps, static_cast<IWMMediaProps*>(this)}});
}

HRESULT StreamConfig::GetStreamType(GUID* type) { return Give(type, stream.streamType); }

HRESULT StreamConfig::GetStreamNumber(WORD* number) { return Give(number, stream.number); }

HRESULT StreamConfig::SetStreamNumber(WORD number)
{
    // ASF numbers streams 1 to 63.
    if (number < 1 || number > 63)
        return E_INVALIDARG;
    stream.number = number;
    return S_OK;
}

HRESULT StreamConfig::GetStreamName(WCHAR* name, WORD* count) { return CopyText(stream.name, name, count); }

// The longest name has 65534 characters: with the terminator that makes 65535, the most a WORD
// count can report. A refused name leaves the old one in place.
HRESULT StreamConfig::SetStreamName(const WCHAR* name) { return StoreText<WORD>(name, stream.name); }

HRESULT StreamConfig::GetConnectionName(WCHAR* name, WORD* count) { return CopyText(stream.connection, name, count); }

HRESULT StreamConfig::SetConnectionName(const WCHAR* name) { return StoreText<WORD>(name, stream.connection); }

HRESULT StreamConfig::GetBitrate(DWORD* bitrate) { return Give(bitrate, stream.bitrate); }

HRESULT StreamConfig::SetBitrate(DWORD bitrate)
{
    stream.bitrate = bitrate;
    return S_OK;
}

HRESULT StreamConfig::GetBufferWindow(DWORD* milliseconds) { return Give(milliseconds, stream.bufferWindow); }

HRESULT StreamConfig::SetBufferWindow(DWORD milliseconds)
{
    stream.bufferWindow = milliseconds;
    return S_OK;
}

HRESULT StreamConfig::GetType(GUID* type) { return GetStreamType(type); }

HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) { return stream.mediaType.Get(type, size); }

HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE* type) { return SetTypeOf(stream.streamType, type, stream.mediaType); }

} // namespace wmf
