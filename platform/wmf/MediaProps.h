// The media properties a reader gives for an output and a writer for an
// input: a copy of a media type and a connection name. Internal.
#pragma once

#include <string>

#include "wmf/ComObject.h"
#include "wmf/MediaType.h"

namespace wmf {

class MediaProps final : public ComObject<IWMOutputMediaProps, IWMInputMediaProps> {
public:
    MediaProps(const MediaType& type, std::u16string connection);

    // Answers IUnknown, IWMMediaProps, IWMOutputMediaProps, IWMInputMediaProps.
    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT GetType(GUID* type) override;
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
    // Any media type of the same major type.
    HRESULT SetMediaType(WM_MEDIA_TYPE* type) override;

    HRESULT GetStreamGroupName(WCHAR* name, WORD* count) override;
    HRESULT GetConnectionName(WCHAR* name, WORD* count) override;
    HRESULT GetGroupName(WCHAR* name, WORD* count) override;

private:
    MediaType mediaType;
    std::u16string connection;
};

// Checks `type` against `major` and stores it in `target`: the one rule of
// every SetMediaType here.
HRESULT SetTypeOf(const GUID& major, WM_MEDIA_TYPE* type, MediaType& target);

} // namespace wmf
