// Version, error mode, last error, modules, interlocked counts, local memory.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "win32/Kernel.h"
#include "win32/TextConversion.h"

namespace {

// A version of the NT family (6.2: top bit clear), as the library expects.
constexpr DWORD kNtVersion = 0x23F00206;

std::atomic<DWORD> versionOverride{0};
std::atomic<bool> versionOverridden{false};
std::atomic<UINT> errorMode{0};
// Each thread has its own value, so a failure in one thread does not change what another reads.
thread_local DWORD lastError = 0;

} // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

DWORD GetVersion() { return versionOverridden ? versionOverride.load() : kNtVersion; }

void SetVersionForTesting(DWORD version)
{
    // The value is stored before the flag, so a thread that sees the flag set also reads the new
    // version.
    versionOverride = version;
    versionOverridden = true;
}

void ResetVersionForTesting() { versionOverridden = false; }

UINT SetErrorMode(UINT mode) { return errorMode.exchange(mode); }

DWORD GetTickCount()
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned
    // differences stay right across a wrap, as in 5 - 0xFFFFFFFB = 10.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

HMODULE LoadLibraryA(LPCSTR path)
{
    // dlopen takes a null path for the main program itself, so null is turned away before it gets
    // there.
    if (!path || !*path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

HMODULE LoadLibraryW(LPCWSTR path)
{
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // A path with no byte form becomes "" and so ends in the empty-path branch of LoadLibraryA.
    return LoadLibraryA(win32::ToUtf8(path).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module)
        return FALSE;
    return ::dlclose(module) == 0 ? TRUE : FALSE;
}

// The two counts return the new value, so a decrement that gives 0 marks the last reference; the
// exchange returns the old one.
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

HLOCAL LocalAlloc(UINT flags, size_t bytes)
{
    // A request for 0 bytes gets one byte, so null means a failed allocation and nothing else.
    void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!memory)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalReAlloc(HLOCAL memory, size_t bytes, UINT)
{
    // When realloc fails the old block is still valid and still the caller's to free.
    void* grown = std::realloc(memory, bytes ? bytes : 1);
    if (!grown)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return grown;
}

// The handle is the address itself, so there is nothing to pin or count.
LPVOID LocalLock(HLOCAL memory) { return memory; }
BOOL LocalUnlock(HLOCAL) { return FALSE; }

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
