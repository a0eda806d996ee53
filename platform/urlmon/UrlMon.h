// The URL moniker calls the library makes to have a missing component
// installed: an asynchronous bind context that reports to a status
// callback, and the request for a class object by class identifier. The
// library loads the module (kUrlMonikerLibraryName) at run time and looks the
// two functions up by name; nothing here is linked into it.
//
// The interfaces are declared as the library uses them: the status callback
// the library implements (IBindStatusCallback and the services it offers
// through it: IServiceProvider, IAuthenticate, ICodeInstall), and the bind
// context it only holds and releases.
#pragma once

#include "com/Com.h"
#include "win32/WinTypes.h"

// ---- identifiers ---------------------------------------------------------------
// 79EAC9C1-BAF9-11CE-8C82-00AA004BA90B
constexpr IID IID_IBindStatusCallback = {0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// 6D5140C1-7436-11CE-8034-00AA006009FA
constexpr IID IID_IServiceProvider = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
// 79EAC9D0-BAF9-11CE-8C82-00AA004BA90B
constexpr IID IID_IAuthenticate = {0x79EAC9D0, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// 79EAC9D1-BAF9-11CE-8C82-00AA004BA90B
constexpr IID IID_ICodeInstall = {0x79EAC9D1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

// ---- bind flags and records ------------------------------------------------------
constexpr DWORD BINDF_ASYNCHRONOUS = 0x1;
constexpr DWORD BINDF_ASYNCSTORAGE = 0x2;

struct SECURITY_ATTRIBUTES_RECORD {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// A storage medium handed along with data; only carried, never used here.
struct STGMEDIUM {
    DWORD tymed;
    void* data;
    IUnknown* pUnkForRelease;
};

struct FORMATETC;
class IEnumFORMATETC;
class IBinding;

// What the caller of a binding asks for, filled by the status callback's
// GetBindInfo. 84 bytes with 32-bit pointers.
struct BINDINFO {
    ULONG cbSize;
    LPWSTR szExtraInfo;
    STGMEDIUM stgmedData;
    DWORD grfBindInfoF;
    DWORD dwBindVerb;
    LPWSTR szCustomVerb;
    DWORD cbstgmedData;
    DWORD dwOptions;
    DWORD dwOptionsFlags;
    DWORD dwCodePage;
    SECURITY_ATTRIBUTES_RECORD securityAttributes;
    IID iid;
    IUnknown* pUnk;
    DWORD dwReserved;
};
static_assert(sizeof(void*) != 4 || sizeof(BINDINFO) == 84, "BINDINFO is 84 bytes on 32-bit builds");

// Why the download service asks the callback about an installation problem.
enum CIP_STATUS {
    CIP_DISK_FULL = 0,
    CIP_ACCESS_DENIED = 1,
    CIP_NEWER_VERSION_EXISTS = 2,
    CIP_OLDER_VERSION_EXISTS = 3,
    CIP_NAME_CONFLICT = 4,
    CIP_TRUST_VERIFICATION_COMPONENT_MISSING = 5,
    CIP_EXE_SELF_REGISTERATION_TIMEOUT = 6,
    CIP_UNSAFE_TO_ABORT = 7,
    CIP_NEED_REBOOT = 8,
    CIP_NEED_REBOOT_UI_PERMISSION = 9,
};

// ---- interfaces ------------------------------------------------------------------
// Progress and results of a binding, called by the download service on any
// of its threads. The service holds a reference for as long as it may call.
class IBindStatusCallback : public IUnknown {
public:
    virtual HRESULT OnStartBinding(DWORD reserved, IBinding* binding) = 0;
    virtual HRESULT GetPriority(LONG* priority) = 0;
    virtual HRESULT OnLowResource(DWORD reserved) = 0;
    virtual HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText) = 0;
    // The binding has ended with `result`; no more calls follow.
    virtual HRESULT OnStopBinding(HRESULT result, LPCWSTR error) = 0;
    virtual HRESULT GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) = 0;
    virtual HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) = 0;
    // The requested object; the callee adds a reference if it keeps it.
    virtual HRESULT OnObjectAvailable(REFIID iid, IUnknown* object) = 0;

protected:
    ~IBindStatusCallback() = default;
};

class IServiceProvider : public IUnknown {
public:
    virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

protected:
    ~IServiceProvider() = default;
};

// Credentials for a download; null results mean "none".
class IAuthenticate : public IUnknown {
public:
    virtual HRESULT Authenticate(HWND* window, LPWSTR* userName, LPWSTR* password) = 0;

protected:
    ~IAuthenticate() = default;
};

// The owner window for any dialog of the service; null means no dialog.
class IWindowForBindingUI : public IUnknown {
public:
    virtual HRESULT GetWindow(REFGUID reason, HWND* window) = 0;

protected:
    ~IWindowForBindingUI() = default;
};

// Asked when an installation meets a problem: S_OK goes on, a failure
// (E_ABORT) stops the installation.
class ICodeInstall : public IWindowForBindingUI {
public:
    virtual HRESULT OnCodeInstallProblem(ULONG statusCode, LPCWSTR destination, LPCWSTR source, DWORD reserved) = 0;

protected:
    ~ICodeInstall() = default;
};

// A bind context: carries the status callback of an asynchronous binding.
// Object parameters are kept by key with a reference each.
class IBindCtx : public IUnknown {
public:
    virtual HRESULT RegisterObjectParam(LPCWSTR key, IUnknown* object) = 0;
    // The object under `key` with a new reference; E_FAIL when there is none.
    virtual HRESULT GetObjectParam(LPCWSTR key, IUnknown** object) = 0;
    virtual HRESULT RevokeObjectParam(LPCWSTR key) = 0;

protected:
    ~IBindCtx() = default;
};

// The key under which an asynchronous bind context holds its status callback.
constexpr const char16_t* kBindStatusCallbackKey = u"_BSCB_Holder_";

// ---- the module's functions (looked up by name) ------------------------------------
// A bind context whose bindings are asynchronous and report to `callback`
// (held with a reference until the context goes). `reserved` must be 0.
using CreateAsyncBindCtxFunction = HRESULT (*)(DWORD reserved, IBindStatusCallback* callback,
                                               IEnumFORMATETC* formats, IBindCtx** context);
// The class object of `clsid`, installing the component first if needed
// and possible. Completes at once (any result), or answers
// MK_S_ASYNCHRONOUS and reports the end through the context's status
// callback (OnObjectAvailable, then OnStopBinding) from another thread.
using CoGetClassObjectFromURLFunction = HRESULT (*)(REFCLSID clsid, LPCWSTR codeUrl, DWORD fileVersionMS,
                                                    DWORD fileVersionLS, LPCWSTR mimeType, IBindCtx* context,
                                                    DWORD classContext, void* reserved, REFIID iid, void** object);
constexpr const char* kCreateAsyncBindCtxName = "CreateAsyncBindCtx";
constexpr const char* kCoGetClassObjectFromURLName = "CoGetClassObjectFromURL";
