#include "decode/CodecDownload.h"

#include <mutex>

#include "decode/CodecDownloadCallback.h"
#include "ui/UserInterface.h"
#include "urlmon/UrlMon.h"
#include "win32/Kernel.h"
#include "win32/Paths.h"

namespace sonomill {

namespace {

std::mutex libraryNameLock;
std::string libraryOverride; // guarded by libraryNameLock

std::string UrlMonikerLibrary()
{
    std::lock_guard<std::mutex> hold(libraryNameLock);
    return libraryOverride.empty() ? std::string(kUrlMonikerLibraryName) : libraryOverride;
}

// Version 0.1.0.0: any installed version will do.
constexpr DWORD kMinimumVersionMS = 1;
constexpr DWORD kMinimumVersionLS = 0;
// Every window message: the wait wakes for any input so that it can be dispatched.
constexpr DWORD kWakeForAnyInput = 0xFF;

// Waits for the end of an asynchronous binding while keeping the thread's
// windows responsive; the binding's result, or E_FAIL when the wait itself
// fails (a wait that cannot succeed must not spin).
HRESULT WaitForBinding(CodecDownloadCallback& callback)
{
    HANDLE stopped = callback.StoppedEvent();
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &stopped, FALSE, INFINITE, kWakeForAnyInput);
        if (woke == WAIT_OBJECT_0)
            return callback.BindResult();
        if (woke != WAIT_OBJECT_0 + 1)
            return E_FAIL;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

HRESULT Bind(HMODULE library, CodecDownloadCallback& callback, REFCLSID clsid)
{
    auto createContext =
        reinterpret_cast<CreateAsyncBindCtxFunction>(GetProcAddress(library, kCreateAsyncBindCtxName));
    if (!createContext)
        return E_FAIL;
    IBindStatusCallback* status = nullptr;
    callback.QueryInterface(IID_IBindStatusCallback, reinterpret_cast<void**>(&status));
    IBindCtx* context = nullptr;
    HRESULT result = createContext(0, status, nullptr, &context);
    if (FAILED(result)) {
        status->Release();
        return result;
    }
    auto getClassObject =
        reinterpret_cast<CoGetClassObjectFromURLFunction>(GetProcAddress(library, kCoGetClassObjectFromURLName));
    if (!getClassObject) {
        if (context)
            context->Release();
        status->Release();
        return E_FAIL;
    }
    IUnknown* object = nullptr;
    result = getClassObject(clsid, nullptr, kMinimumVersionMS, kMinimumVersionLS, nullptr, context,
                            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, nullptr, IID_IUnknown,
                            reinterpret_cast<void**>(&object));
    if (result == MK_S_ASYNCHRONOUS)
        result = WaitForBinding(callback);
    if (context)
        context->Release();
    status->Release();
    // Only the installation matters; the class object is not used.
    if (object)
        object->Release();
    // Nothing can be installed for this class: not an error.
    return result == REGDB_E_CLASSNOTREG ? S_OK : result;
}

} // namespace

void SetUrlMonikerLibraryForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> hold(libraryNameLock);
    libraryOverride = path;
}

HRESULT DownloadCodec(REFCLSID clsid)
{
    CoInitialize(nullptr);
    CodecDownloadCallback* callback = CodecDownloadCallback::Create();
    if (!callback) {
        CoUninitialize();
        return E_OUTOFMEMORY;
    }
    HRESULT result = E_FAIL;
    HMODULE library = LoadLibraryA(UrlMonikerLibrary().c_str());
    if (library) {
        result = Bind(library, *callback, clsid);
        FreeLibrary(library);
    }
    // The service holds its own references for as long as it calls back.
    callback->Release();
    CoUninitialize();
    return result;
}

} // namespace sonomill
