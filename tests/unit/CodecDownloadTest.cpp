// Codec download through stand-in URL moniker modules, and the status
// callback's answers to the download service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "com/Com.h"
#include "decode/CodecDownload.h"
#include "decode/CodecDownloadCallback.h"
#include "win32/Kernel.h"

using namespace sonomill;

namespace {

// The stub logs only the first field, in hex, so requests show up as clsid=12345678.
const CLSID kSomeCodec = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// No separator is added before "modules/", so SONOMILL_TEST_BINARY_DIR has to end in a slash.
std::string StubPath(const std::string& name) { return std::string(SONOMILL_TEST_BINARY_DIR) + "modules/" + name; }

// Keeps the stub loaded across the download (which loads and frees it too),
// so its log can be read afterwards.
class Stub {
public:
    explicit Stub(const std::string& mode, const std::string& name = "urlmon_stub.so") : path(StubPath(name))
    {
        // The stub reads this variable anew on each call rather than when it is loaded, so a
        // module still loaded from an earlier case follows the new mode.
        setenv("SONOMILL_URLMON_STUB", mode.c_str(), 1);
        module = LoadLibraryA(path.c_str());
        if (auto clear = module ? reinterpret_cast<void (*)()>(GetProcAddress(module, "UrlMonStubClearLog")) : nullptr)
            clear(); // the module may stay loaded from an earlier case
        // DownloadCodec is pointed at the same path, so it gets the module already loaded here,
        // and its calls land in the log that Log() reads.
        SetUrlMonikerLibraryForTesting(path);
    }
    ~Stub()
    {
        SetUrlMonikerLibraryForTesting("");
        if (module) {
            // The binding's thread runs code inside the module, so it has to end before this
            // reference to the module is dropped.
            Join();
            FreeLibrary(module);
        }
    }
    void Join() const
    {
        if (auto join = reinterpret_cast<void (*)()>(GetProcAddress(module, "UrlMonStubJoin")))
            join();
    }
    bool Loaded() const { return module != nullptr; }
    // Needs a loaded module. The stub returns a pointer into a buffer that its next log call
    // overwrites, hence the copy into a string.
    std::string Log() const
    {
        auto log = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "UrlMonStubLog"));
        return log ? log() : "";
    }
    int ObjectsAlive() const
    {
        auto alive = reinterpret_cast<int (*)()>(GetProcAddress(module, "UrlMonStubObjectsAlive"));
        // -1 keeps a missing export from passing for a count of zero.
        return alive ? alive() : -1;
    }

private:
    std::string path;
    HMODULE module = nullptr;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The stub answers MK_S_ASYNCHRONOUS, and its own thread sleeps 50 ms before walking the callback
// through the binding. The expected value can therefore only come from DownloadCodec waiting for
// OnStopBinding and returning the result given there, with "class not registered" (80040154)
// turned into S_OK.
TEST(CodecDownload, AsynchronousBindingEndsWithTheResultReportedFromAnotherThread)
{
    struct Case {
        const char* mode;
        HRESULT expected;
    };
    const Case cases[] = {
        {"async:80040154", S_OK},   // nothing to install: success
        {"async:00000000", S_OK},   // installed; the class object is released at once
        {"async:80004004", E_ABORT},
        {"async:800C0008", static_cast<HRESULT>(0x800C0008)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Stub stub(c.mode);
        ASSERT_TRUE(stub.Loaded());
        EXPECT_EQ(DownloadCodec(kSomeCodec), c.expected);
        // Depth zero shows that each COM initialization made during the download was undone, on
        // failing results as well.
        EXPECT_EQ(CoInitializeDepth(), 0);
        // Every log line is written before the stub calls OnStopBinding, so the log is already
        // complete here without joining the thread.
        std::string log = stub.Log();
        EXPECT_TRUE(Contains(log, "request clsid=12345678 url=none version=1.0 mime=none context=3 reserved=none "
                                  "iid=IUnknown"))
            << log;
        // The stub fills BINDINFO with 0xAB bytes first. "cleared" means the callback zeroed the
        // fields checked for it, and "rest-kept" that cbstgmedData and dwReserved still hold
        // 0xABABABAB.
        EXPECT_TRUE(Contains(log, "bindinfo flags=3 size=" + std::to_string(sizeof(BINDINFO)) + " cleared rest-kept"))
            << log;
        // The stub presets window, user and password to non-null values, so "none" proves that the
        // callback nulled all three.
        EXPECT_TRUE(Contains(log, "authenticate 00000000 none")) << log;
        EXPECT_TRUE(Contains(log, "window none")) << log;
        // The two install problems get different answers: a missing trust component aborts with
        // E_ABORT (80004004), while a full disk gets S_OK.
        EXPECT_TRUE(Contains(log, "problem trust 80004004")) << log;
        EXPECT_TRUE(Contains(log, "problem disk 00000000")) << log;
        EXPECT_TRUE(Contains(log, "stop from another thread")) << log;
        stub.Join(); // the binding's thread gives its references back as it ends
        EXPECT_EQ(stub.ObjectsAlive(), 0);
    }
}

// Here CoGetClassObjectFromURL returns the result itself, and no thread or status callback takes
// part, so nothing needs joining before the objects are counted. S_FALSE has to come through
// unchanged, not folded into S_OK; only 80040154 is translated.
TEST(CodecDownload, BindingThatCompletesAtOnceGivesItsResult)
{
    struct Case {
        const char* mode;
        HRESULT expected;
    };
    const Case cases[] = {
        {"now:00000000", S_OK},
        {"now:80040154", S_OK},
        {"now:80070005", E_ACCESSDENIED},
        {"now:00000001", S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Stub stub(c.mode);
        ASSERT_TRUE(stub.Loaded());
        EXPECT_EQ(DownloadCodec(kSomeCodec), c.expected);
        EXPECT_EQ(stub.ObjectsAlive(), 0); // a class object handed out is released
        EXPECT_TRUE(Contains(stub.Log(), "request clsid=12345678"));
        EXPECT_EQ(CoInitializeDepth(), 0);
    }
}

TEST(CodecDownload, MissingModuleOrFunctionFails)
{
    {
        // The load fails, so this Stub holds no module and Loaded() is not asserted; the
        // constructor still directs DownloadCodec to the missing path.
        Stub missing("now:0", "no_such_urlmon.so");
        EXPECT_EQ(DownloadCodec(kSomeCodec), E_FAIL);
    }
    {
        // This build exports CreateAsyncBindCtx but not CoGetClassObjectFromURL, so loading works
        // and the function lookup is what fails.
        Stub partial("now:0", "urlmon_stub_partial.so");
        ASSERT_TRUE(partial.Loaded());
        EXPECT_EQ(DownloadCodec(kSomeCodec), E_FAIL);
        EXPECT_EQ(partial.Log(), ""); // no request was made
    }
    EXPECT_EQ(CoInitializeDepth(), 0);
}

TEST(CodecDownload, BindContextFailureIsReturned)
{
    // 8007000E is E_OUTOFMEMORY. The stub logs requests only in CoGetClassObjectFromURL, so the
    // empty log shows that the download stopped once the context could not be created.
    Stub stub("bindctx:8007000E");
    EXPECT_EQ(DownloadCodec(kSomeCodec), E_OUTOFMEMORY);
    EXPECT_EQ(stub.Log(), "");
}

TEST(CodecDownload, PlatformModuleHasNothingToInstall)
{
    // The module answers REGDB_E_CLASSNOTREG, as the direct call below shows, and DownloadCodec
    // reports that as success.
    SetUrlMonikerLibraryForTesting(testing_support::ModuleDir() + "urlmon.so");
    EXPECT_EQ(DownloadCodec(kSomeCodec), S_OK);
    SetUrlMonikerLibraryForTesting("");

    HMODULE module = LoadLibraryA((testing_support::ModuleDir() + "urlmon.so").c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<CoGetClassObjectFromURLFunction>(
        GetProcAddress(module, kCoGetClassObjectFromURLName));
    auto createContext =
        reinterpret_cast<CreateAsyncBindCtxFunction>(GetProcAddress(module, kCreateAsyncBindCtxName));
    ASSERT_TRUE(getClassObject && createContext);
    CodecDownloadCallback* callback = CodecDownloadCallback::Create();
    IBindCtx* context = nullptr;
    ASSERT_EQ(createContext(0, callback, nullptr, &context), S_OK);
    // Starts non-null so that the check below proves the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(kSomeCodec, nullptr, 1, 0, nullptr, context, 3, nullptr, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // Zero means the context had no other owner left: the failed request kept no reference to it.
    EXPECT_EQ(context->Release(), 0u);
    EXPECT_EQ(callback->Release(), 0u); // the context gave its reference back
    FreeLibrary(module);
}

TEST(CodecDownloadCallback, AnswersItsFiveInterfacesOnOneCount)
{
    CodecDownloadCallback* callback = CodecDownloadCallback::Create();
    ASSERT_NE(callback, nullptr);
    struct Case {
        IID iid;
        void* expected;
    };
    const Case cases[] = {
        {IID_IBindStatusCallback, static_cast<IBindStatusCallback*>(callback)},
        {IID_IServiceProvider, static_cast<IServiceProvider*>(callback)},
        {IID_IAuthenticate, static_cast<IAuthenticate*>(callback)},
        {IID_ICodeInstall, static_cast<ICodeInstall*>(callback)},
        {IID_IUnknown, static_cast<ICodeInstall*>(callback)},
    };
    // Tracks the expected reference count: 1 from Create plus one for each successful query, so 6
    // after the five cases.
    ULONG count = 1;
    for (const auto& c : cases) {
        void* part = nullptr;
        EXPECT_EQ(callback->QueryInterface(c.iid, &part), S_OK);
        // Each base has its own address within the object, so the exact pointer matters. IUnknown
        // has to give the same one as ICodeInstall, since COM compares IUnknown pointers to tell
        // whether two interfaces belong to one object.
        EXPECT_EQ(part, c.expected);
        ++count;
    }
    // IWindowForBindingUI is reached only as ICodeInstall's base.
    const IID other = {0x79EAC9D5, 0xBAFA, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
    void* part = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(other, &part), E_NOINTERFACE);
    EXPECT_EQ(part, nullptr);
    // Every part counts on the same object.
    auto* provider = static_cast<IServiceProvider*>(callback);
    // Adding through one interface and releasing through another goes 6, 7, 6, which works only if
    // both share one counter.
    EXPECT_EQ(provider->AddRef(), count + 1);
    EXPECT_EQ(static_cast<IAuthenticate*>(callback)->Release(), count);
    EXPECT_EQ(provider->QueryService(IID_IUnknown, IID_IUnknown, &part), E_NOINTERFACE);
    // Counts down from 6 to 0. The exact values also show that the refused QueryInterface and
    // QueryService calls added no reference.
    for (ULONG left = count; left > 0; --left)
        EXPECT_EQ(callback->Release(), left - 1);
}

TEST(CodecDownloadCallback, RecordsTheBindingAndHoldsTheObject)
{
    CodecDownloadCallback* callback = CodecDownloadCallback::Create();
    // Until OnStopBinding records a result, BindResult says that the binding is still pending.
    EXPECT_EQ(callback->BindResult(), MK_S_ASYNCHRONOUS);
    EXPECT_EQ(callback->OnStartBinding(0, nullptr), S_OK);
    LONG priority = 0;
    EXPECT_EQ(callback->GetPriority(&priority), E_NOTIMPL);
    EXPECT_EQ(callback->OnLowResource(0), E_NOTIMPL);
    EXPECT_EQ(callback->OnProgress(5, 9, 0, nullptr), S_OK);
    EXPECT_EQ(callback->LastProgress(), 5u);
    EXPECT_EQ(callback->LastProgressMax(), 9u);
    EXPECT_EQ(callback->OnDataAvailable(0, 0, nullptr, nullptr), S_OK);

    // The bound object is held with one reference until the callback goes.
    CodecDownloadCallback* object = CodecDownloadCallback::Create();
    EXPECT_EQ(callback->OnObjectAvailable(IID_IUnknown, static_cast<IBindStatusCallback*>(object)), S_OK);
    // One reference from Create, one held by the callback and this one make 3; releasing it again
    // leaves 2.
    EXPECT_EQ(object->AddRef(), 3u);
    EXPECT_EQ(object->Release(), 2u);

    // A timeout of 0 only polls: the event must not be set before OnStopBinding, not even by
    // OnObjectAvailable.
    EXPECT_EQ(WaitForSingleObject(callback->StoppedEvent(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(callback->OnStopBinding(REGDB_E_CLASSNOTREG, nullptr), S_OK);
    EXPECT_EQ(callback->BindResult(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(WaitForSingleObject(callback->StoppedEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(callback->StoppedEvent(), 0), WAIT_TIMEOUT); // auto-reset

    EXPECT_EQ(callback->Release(), 0u);
    // Reaches 0 only because the callback, destroyed by the line above, gave back its reference
    // and left the one from Create.
    EXPECT_EQ(object->Release(), 0u);
}

} // namespace
