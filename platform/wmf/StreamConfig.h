// One stream of a profile: what it is, its names and bitrate and its media
// type. Internal.
#pragma once

#include <string>

#include "wmf/ComObject.h"
#include "wmf/MediaType.h"

namespace wmf {

struct StreamDescription {
    GUID streamType = GUID_NULL;
    WORD number = 0; // 0 until set
    std::u16string name;
    std::u16string connection;
    DWORD bitrate = 0;
    DWORD bufferWindow = 3000; // milliseconds
    MediaType mediaType;
};

// Reads a stream configuration, ours or another's, through its interface.
HRESULT ReadStream(IWMStreamConfig* config, StreamDescription& out);

class StreamConfig final : public ComObject<IWMStreamConfig, IWMMediaProps> {
public:
    explicit StreamConfig(StreamDescription description);

    // Answers IUnknown, IWMStreamConfig and IWMMediaProps (the stream's
    // media type).
    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT GetStreamType(GUID* type) override;
    HRESULT GetStreamNumber(WORD* number) override;
    HRESULT SetStreamNumber(WORD number) override;
    HRESULT GetStreamName(WCHAR* name, WORD* count) override;
    HRESULT SetStreamName(const WCHAR* name) override;
    HRESULT GetConnectionName(WCHAR* name, WORD* count) override;
    HRESULT SetConnectionName(const WCHAR* name) override;
    HRESULT GetBitrate(DWORD* bitrate) override;
    HRESULT SetBitrate(DWORD bitrate) override;
    HRESULT GetBufferWindow(DWORD* milliseconds) override;
    HRESULT SetBufferWindow(DWORD milliseconds) override;

    // IWMMediaProps: the major type is the stream type.
    HRESULT GetType(GUID* type) override;
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
    HRESULT SetMediaType(WM_MEDIA_TYPE* type) override;

private:
    StreamDescription stream;
};

} // namespace wmf
