// A bind context that keeps object parameters by key, each with one
// reference, until they are revoked or the context goes. Reference counts
// are atomic; the parameters are guarded by a lock, so any thread may use it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "urlmon/UrlMon.h"

class BindContext final : public IBindCtx {
public:
    // One reference, owned by the caller.
    BindContext() = default;
    BindContext(const BindContext&) = delete;
    BindContext& operator=(const BindContext&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT RegisterObjectParam(LPCWSTR key, IUnknown* object) override;
    HRESULT GetObjectParam(LPCWSTR key, IUnknown** object) override;
    HRESULT RevokeObjectParam(LPCWSTR key) override;

    // The status callback registered under kBindStatusCallbackKey, with a new
    // reference; null when there is none.
    IBindStatusCallback* StatusCallback();

private:
    ~BindContext();

    std::atomic<ULONG> refCount{1};
    std::mutex lock;
    std::map<std::u16string, IUnknown*> params; // guarded by lock
};
