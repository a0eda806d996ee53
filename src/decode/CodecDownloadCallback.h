// The status callback of a codec download: receives the progress and the
// end of the binding from the component download service, offers the
// service no window and no credentials, and lets installation problems pass
// except a missing trust verification component.
//
// Reference counted (atomic); created with one reference and freed by the
// Release that takes the count to 0. The service may call any method from
// any of its threads; the downloading thread waits for StoppedEvent().
#pragma once

#include <atomic>

#include "urlmon/UrlMon.h"

namespace sonomill {

class CodecDownloadCallback final : public IBindStatusCallback,
                                    public IServiceProvider,
                                    public IAuthenticate,
                                    public ICodeInstall {
public:
    // A new callback holding one reference, or null when memory or the event
    // could not be had.
    static CodecDownloadCallback* Create();

    // IUnknown, shared by all four interfaces. Answers IBindStatusCallback
    // (the object itself), IServiceProvider, IAuthenticate, ICodeInstall and
    // IUnknown (the ICodeInstall part); E_NOINTERFACE otherwise.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IBindStatusCallback
    HRESULT OnStartBinding(DWORD reserved, IBinding* binding) override;
    HRESULT GetPriority(LONG* priority) override;
    HRESULT OnLowResource(DWORD reserved) override;
    HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText) override;
    HRESULT OnStopBinding(HRESULT result, LPCWSTR error) override;
    HRESULT GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) override;
    HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT OnObjectAvailable(REFIID iid, IUnknown* object) override;

    // IServiceProvider: no service is offered.
    HRESULT QueryService(REFGUID service, REFIID iid, void** object) override;

    // IAuthenticate: no window, no user name, no password.
    HRESULT Authenticate(HWND* window, LPWSTR* userName, LPWSTR* password) override;

    // ICodeInstall (and IWindowForBindingUI): no window; E_ABORT for a
    // missing trust verification component, S_OK for every other problem.
    HRESULT GetWindow(REFGUID reason, HWND* window) override;
    HRESULT OnCodeInstallProblem(ULONG statusCode, LPCWSTR destination, LPCWSTR source, DWORD reserved) override;

    // Auto-reset event, set by OnStopBinding.
    HANDLE StoppedEvent() const { return stoppedEvent; }
    // The result OnStopBinding reported; MK_S_ASYNCHRONOUS until then.
    HRESULT BindResult() const { return bindResult.load(); }
    ULONG LastProgress() const { return progress.load(); }
    ULONG LastProgressMax() const { return progressMax.load(); }

private:
    explicit CodecDownloadCallback(HANDLE stopped);
    ~CodecDownloadCallback();

    HANDLE stoppedEvent;
    std::atomic<HRESULT> bindResult{MK_S_ASYNCHRONOUS};
    std::atomic<ULONG> refCount{1};
    std::atomic<IUnknown*> boundObject{nullptr}; // held with one reference
    std::atomic<ULONG> progress{0};
    std::atomic<ULONG> progressMax{0};
};

} // namespace sonomill
