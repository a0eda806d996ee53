/*
 * Keeps the state of one asynchronous binding where the thread waiting for it can read it. The
 * service finds the interfaces through QueryInterface and learns from GetBindInfo that the binding
 * runs asynchronously, so the outcome arrives later in OnStopBinding, which stores it and then
 * sets the event. Progress, result and bound object are atomics because reports and reads may
 * happen on different threads.
 */
#include "decode/CodecDownloadCallback.h"

#include <new>

#include "win32/Kernel.h"

namespace sonomill {

CodecDownloadCallback* CodecDownloadCallback::Create()
{
    HANDLE stopped = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!stopped)
        return nullptr;
    auto* callback = new (std::nothrow) CodecDownloadCallback(stopped);
    // The event belongs to the callback only once construction succeeds; after a failed allocation
    // no destructor runs, so it is closed here.
    if (!callback)
        CloseHandle(stopped);
    return callback;
}

CodecDownloadCallback::CodecDownloadCallback(HANDLE stopped) : stoppedEvent(stopped) {}

CodecDownloadCallback::~CodecDownloadCallback()
{
    if (IUnknown* object = boundObject.exchange(nullptr))
        object->Release();
    CloseHandle(stoppedEvent);
}

HRESULT CodecDownloadCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Each base has its own vtable pointer at its own address, so the cast must come before the
    // conversion to void*. IUnknown goes through one fixed base, since COM compares that pointer
    // to tell objects apart.
    if (iid == IID_IBindStatusCallback)
        *object = static_cast<IBindStatusCallback*>(this);
    else if (iid == IID_IServiceProvider)
        *object = static_cast<IServiceProvider*>(this);
    else if (iid == IID_IAuthenticate)
        *object = static_cast<IAuthenticate*>(this);
    else if (iid == IID_ICodeInstall || iid == IID_IUnknown)
        *object = static_cast<ICodeInstall*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CodecDownloadCallback::AddRef() { return ++refCount; }

ULONG CodecDownloadCallback::Release()
{
    // The count is kept in a local because the object, refCount included, may be gone by the
    // return.
    ULONG left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CodecDownloadCallback::OnStartBinding(DWORD, IBinding*) { return S_OK; }

HRESULT CodecDownloadCallback::GetPriority(LONG*) { return E_NOTIMPL; }

HRESULT CodecDownloadCallback::OnLowResource(DWORD) { return E_NOTIMPL; }

HRESULT CodecDownloadCallback::OnProgress(ULONG value, ULONG maximum, ULONG, LPCWSTR)
{
    progress.store(value);
    progressMax.store(maximum);
    return S_OK;
}

HRESULT CodecDownloadCallback::OnStopBinding(HRESULT result, LPCWSTR)
{
    // The result is stored before the event is set; the other way round, a woken thread could
    // still read MK_S_ASYNCHRONOUS.
    bindResult.store(result);
    SetEvent(stoppedEvent);
    return S_OK;
}

HRESULT CodecDownloadCallback::GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo)
{
    if (!bindFlags || !bindInfo)
        return E_INVALIDARG;
    *bindFlags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE;
    // The record's size, then no extra information, no data, no bind-info
    // flags, the default verb and no custom verb; the rest stays as the
    // service filled it.
    bindInfo->cbSize = sizeof(BINDINFO);
    bindInfo->szExtraInfo = nullptr;
    bindInfo->stgmedData = STGMEDIUM{};
    bindInfo->grfBindInfoF = 0;
    bindInfo->dwBindVerb = 0;
    bindInfo->szCustomVerb = nullptr;
    return S_OK;
}

HRESULT CodecDownloadCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) { return S_OK; }

HRESULT CodecDownloadCallback::OnObjectAvailable(REFIID, IUnknown* object)
{
    // The new reference is taken before the old one is dropped. If the same object is reported
    // twice, the references held go from one to two and back to one, never through zero.
    if (object)
        object->AddRef();
    if (IUnknown* previous = boundObject.exchange(object))
        previous->Release();
    return S_OK;
}

HRESULT CodecDownloadCallback::QueryService(REFGUID, REFIID, void** object)
{
    if (object)
        *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CodecDownloadCallback::Authenticate(HWND* window, LPWSTR* userName, LPWSTR* password)
{
    if (window)
        *window = nullptr;
    if (userName)
        *userName = nullptr;
    if (password)
        *password = nullptr;
    return S_OK;
}

HRESULT CodecDownloadCallback::GetWindow(REFGUID, HWND* window)
{
    if (window)
        *window = nullptr;
    return S_OK;
}

HRESULT CodecDownloadCallback::OnCodeInstallProblem(ULONG statusCode, LPCWSTR, LPCWSTR, DWORD)
{
    // E_ABORT makes the service give up the installation; S_OK lets it carry on.
    return statusCode == CIP_TRUST_VERIFICATION_COMPONENT_MISSING ? E_ABORT : S_OK;
}

} // namespace sonomill
