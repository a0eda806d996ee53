/*
 * Serves one object as both input and output media properties, backed by a media type and a
 * connection name. Setters pass through SetTypeOf, which refuses a different major type.
 */
#include "wmf/MediaProps.h"

#include "wmf/WmText.h"

namespace wmf {

MediaProps::MediaProps(const MediaType& type, std::u16string connection)
    : mediaType(type), connection(std::move(connection))
{
}

HRESULT MediaProps::QueryInterface(REFIID iid, void** object)
{
    // IWMMediaProps is reachable through both the input and output interfaces, so the cast names
    // the output one; a direct cast would be ambiguous.
    return Answer(iid, object,
                  {{IID_IWMOutputMediaProps, static_cast<IWMOutputMediaProps*>(this)},
                   {IID_IWMMediaProps, static_cast<IWMOutputMediaProps*>(this)},
                   {IID_IWMInputMediaProps, static_cast<IWMInputMediaProps*>(this)}});
}

HRESULT MediaProps::GetType(GUID* type) { return Give(type, mediaType.Major()); }

HRESULT MediaProps::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) { return mediaType.Get(type, size); }

HRESULT SetTypeOf(const GUID& major, WM_MEDIA_TYPE* type, MediaType& target)
{
    if (!type)
        return E_POINTER;
    // Checked before `target` is touched, so a refused type leaves the old one in place.
    if (type->majortype != major)
        return E_INVALIDARG;
    return target.Set(type);
}

HRESULT MediaProps::SetMediaType(WM_MEDIA_TYPE* type) { return SetTypeOf(mediaType.Major(), type, mediaType); }

// The empty name still goes through CopyText, giving callers the same argument handling as for the
// connection name.
HRESULT MediaProps::GetStreamGroupName(WCHAR* name, WORD* count) { return CopyText(std::u16string(), name, count); }

HRESULT MediaProps::GetConnectionName(WCHAR* name, WORD* count) { return CopyText(connection, name, count); }

HRESULT MediaProps::GetGroupName(WCHAR* name, WORD* count) { return CopyText(std::u16string(), name, count); }

} // namespace wmf
