/*
 * Keeps a reference-counted map from text keys to COM objects. Registering takes a reference that
 * replacing, revoking or the destructor gives back, and lookups hand out a further one.
 * StatusCallback builds on the lookup to fetch the callback stored under its fixed key.
 */
#include "urlmon/BindContext.h"

BindContext::~BindContext()
{
    for (auto& entry : params)
        entry.second->Release();
}

HRESULT BindContext::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown)
        return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
}

ULONG BindContext::AddRef() { return ++refCount; }

ULONG BindContext::Release()
{
    // The count is kept in a local because the member is gone after the delete.
    ULONG left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

HRESULT BindContext::RegisterObjectParam(LPCWSTR key, IUnknown* object)
{
    if (!key || !object)
        return E_INVALIDARG;
    // Taken before the old entry is released, so registering the same object again cannot drop its
    // last reference.
    object->AddRef();
    IUnknown* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        IUnknown*& slot = params[key];
        previous = slot;
        slot = object;
    }
    // Released outside the lock, since a last Release may run code that calls back into this
    // context.
    if (previous)
        previous->Release();
    return S_OK;
}

HRESULT BindContext::GetObjectParam(LPCWSTR key, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!key)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock);
    auto found = params.find(key);
    if (found == params.end())
        return E_FAIL;
    // Done under the lock, so a concurrent revoke cannot free the object first.
    found->second->AddRef();
    *object = found->second;
    return S_OK;
}

HRESULT BindContext::RevokeObjectParam(LPCWSTR key)
{
    if (!key)
        return E_INVALIDARG;
    IUnknown* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = params.find(key);
        if (found == params.end())
            return S_FALSE;
        previous = found->second;
        params.erase(found);
    }
    previous->Release();
    return S_OK;
}

IBindStatusCallback* BindContext::StatusCallback()
{
    IUnknown* holder = nullptr;
    if (GetObjectParam(kBindStatusCallbackKey, &holder) != S_OK)
        return nullptr;
    void* callback = nullptr;
    HRESULT status = holder->QueryInterface(IID_IBindStatusCallback, &callback);
    holder->Release();
    return status == S_OK ? static_cast<IBindStatusCallback*>(callback) : nullptr;
}
