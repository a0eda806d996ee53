// urlmon.so: the component download service of this platform. There is no
// store of components to install from here, so every request for a class
// object that is not already available ends at once with
// REGDB_E_CLASSNOTREG; the bind contexts are real, so callers can bind and
// release as they would elsewhere.
#include "urlmon/BindContext.h"
#include "urlmon/UrlMon.h"

#include <new>

#define URLMON_EXPORT extern "C" __attribute__((visibility("default")))

URLMON_EXPORT HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC*,
                                         IBindCtx** context)
{
    if (!context)
        return E_POINTER;
    *context = nullptr;
    if (reserved != 0 || !callback)
        return E_INVALIDARG;
    auto* created = new (std::nothrow) BindContext();
    if (!created)
        return E_OUTOFMEMORY;
    HRESULT status = created->RegisterObjectParam(kBindStatusCallbackKey, callback);
    if (FAILED(status)) {
        created->Release();
        return status;
    }
    *context = created;
    return S_OK;
}

URLMON_EXPORT HRESULT CoGetClassObjectFromURL(REFCLSID, LPCWSTR, DWORD, DWORD, LPCWSTR, IBindCtx* context, DWORD,
                                              void*, REFIID, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!context)
        return E_INVALIDARG;
    // No component can be installed on this platform.
    return REGDB_E_CLASSNOTREG;
}
