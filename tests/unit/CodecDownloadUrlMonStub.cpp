// A stand-in for the URL moniker module, for the codec download tests. The
// environment variable SONOMILL_URLMON_STUB chooses what it does:
//   "now:<hex>"     CoGetClassObjectFromURL answers <hex> at once (with a
//                   class object when <hex> is 0);
//   "async:<hex>"   it answers MK_S_ASYNCHRONOUS, and a thread of its own
//                   then walks the status callback through a binding that
//                   ends with <hex> (a class object first when <hex> is 0);
//   "bindctx:<hex>" CreateAsyncBindCtx fails with <hex>.
// Built once more without CoGetClassObjectFromURL
// (URLMON_STUB_WITHOUT_CLASS_OBJECT). UrlMonStubLog() tells what the module
// saw of its caller; UrlMonStubObjectsAlive() how many class objects it
// handed out that are not released yet.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "urlmon/BindContext.h"
#include "urlmon/UrlMon.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex logLock;
std::string logText; // guarded by logLock
std::atomic<int> objectsAlive{0};

void Log(const std::string& line)
{
    std::lock_guard<std::mutex> hold(logLock);
    logText += line;
    logText += '\n';
}

std::string Hex(HRESULT value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

struct Mode {
    std::string kind;
    HRESULT result = 0;
};

Mode ReadMode()
{
    Mode mode;
    const char* setting = std::getenv("SONOMILL_URLMON_STUB");
    std::string text = setting ? setting : "";
    size_t colon = text.find(':');
    mode.kind = text.substr(0, colon);
    if (colon != std::string::npos)
        mode.result = static_cast<HRESULT>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
    return mode;
}

// The class object handed out: counts itself.
class StubObject final : public IUnknown {
public:
    StubObject() { ++objectsAlive; }
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refCount; }
    ULONG Release() override
    {
        ULONG left = --refCount;
        if (left == 0) {
            --objectsAlive;
            delete this;
        }
        return left;
    }

private:
    ~StubObject() = default;
    std::atomic<ULONG> refCount{1};
};

// The thread of an asynchronous binding; joined before the next one starts
// and when the module is unloaded.
struct Worker {
    std::thread thread;
    ~Worker() { Join(); }
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
} worker;

// Asks the callback what a download service would ask, and logs the answers.
[[maybe_unused]] void WalkBinding(IBindStatusCallback* callback, HRESULT result, std::thread::id caller)
{
    callback->OnStartBinding(0, nullptr);
    DWORD flags = 0;
    BINDINFO info;
    std::memset(&info, 0xAB, sizeof info);
    callback->GetBindInfo(&flags, &info);
    bool cleared = info.szExtraInfo == nullptr && info.stgmedData.tymed == 0 && info.stgmedData.data == nullptr &&
                   info.grfBindInfoF == 0 && info.dwBindVerb == 0 && info.szCustomVerb == nullptr;
    bool kept = info.cbstgmedData == 0xABABABABu && info.dwReserved == 0xABABABABu;
    Log("bindinfo flags=" + std::to_string(flags) + " size=" + std::to_string(info.cbSize) +
        (cleared ? " cleared" : " not-cleared") + (kept ? " rest-kept" : " rest-changed"));
    callback->OnProgress(3, 7, 0, u"installing");

    void* part = nullptr;
    if (callback->QueryInterface(IID_IAuthenticate, &part) == S_OK) {
        auto* authenticate = static_cast<IAuthenticate*>(part);
        HWND window = reinterpret_cast<HWND>(1);
        LPWSTR user = reinterpret_cast<LPWSTR>(1);
        LPWSTR password = reinterpret_cast<LPWSTR>(1);
        HRESULT answer = authenticate->Authenticate(&window, &user, &password);
        Log(std::string("authenticate ") + Hex(answer) + (!window && !user && !password ? " none" : " some"));
        authenticate->Release();
    }
    if (callback->QueryInterface(IID_ICodeInstall, &part) == S_OK) {
        auto* install = static_cast<ICodeInstall*>(part);
        HWND window = reinterpret_cast<HWND>(1);
        install->GetWindow(GUID_NULL, &window);
        Log(std::string("window ") + (window ? "some" : "none"));
        Log("problem trust " + Hex(install->OnCodeInstallProblem(CIP_TRUST_VERIFICATION_COMPONENT_MISSING, nullptr,
                                                                 nullptr, 0)));
        Log("problem disk " + Hex(install->OnCodeInstallProblem(CIP_DISK_FULL, nullptr, nullptr, 0)));
        install->Release();
    }
    if (result == S_OK) {
        auto* object = new StubObject();
        callback->OnObjectAvailable(IID_IUnknown, object);
        object->Release();
    }
    Log(std::string("stop from ") + (std::this_thread::get_id() == caller ? "caller" : "another thread"));
    callback->OnStopBinding(result, nullptr);
}

} // namespace

STUB_EXPORT const char* UrlMonStubLog()
{
    static std::string copy;
    std::lock_guard<std::mutex> hold(logLock);
    copy = logText;
    return copy.c_str();
}

STUB_EXPORT void UrlMonStubClearLog()
{
    std::lock_guard<std::mutex> hold(logLock);
    logText.clear();
}

STUB_EXPORT int UrlMonStubObjectsAlive() { return objectsAlive.load(); }

STUB_EXPORT void UrlMonStubJoin() { worker.Join(); }

STUB_EXPORT HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC*,
                                       IBindCtx** context)
{
    *context = nullptr;
    Mode mode = ReadMode();
    if (mode.kind == "bindctx")
        return mode.result;
    if (reserved != 0 || !callback)
        return E_INVALIDARG;
    auto* created = new BindContext();
    created->RegisterObjectParam(kBindStatusCallbackKey, callback);
    *context = created;
    return S_OK;
}

#ifndef URLMON_STUB_WITHOUT_CLASS_OBJECT
STUB_EXPORT HRESULT CoGetClassObjectFromURL(REFCLSID clsid, LPCWSTR codeUrl, DWORD versionMS, DWORD versionLS,
                                            LPCWSTR mimeType, IBindCtx* context, DWORD classContext, void* reserved,
                                            REFIID iid, void** object)
{
    *object = nullptr;
    Log("request clsid=" + Hex(static_cast<HRESULT>(clsid.Data1)) + " url=" + (codeUrl ? "some" : "none") +
        " version=" + std::to_string(versionMS) + "." + std::to_string(versionLS) +
        " mime=" + (mimeType ? "some" : "none") + " context=" + std::to_string(classContext) +
        " reserved=" + (reserved ? "some" : "none") + " iid=" + (iid == IID_IUnknown ? "IUnknown" : "other"));
    Mode mode = ReadMode();
    if (mode.kind == "now") {
        if (mode.result == S_OK)
            *object = new StubObject();
        return mode.result;
    }
    if (mode.kind != "async")
        return E_UNEXPECTED;
    IBindStatusCallback* callback = static_cast<BindContext*>(context)->StatusCallback();
    if (!callback)
        return E_INVALIDARG;
    worker.Join();
    std::thread::id caller = std::this_thread::get_id();
    HRESULT result = mode.result;
    worker.thread = std::thread([callback, result, caller] {
        // Let the caller reach its wait first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WalkBinding(callback, result, caller);
        callback->Release();
    });
    return MK_S_ASYNCHRONOUS;
}
#endif
