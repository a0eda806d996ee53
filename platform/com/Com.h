// COM as the library uses it: GUIDs, IUnknown, per-thread initialisation
// counts and the text form of class identifiers.
#pragma once

#include <cstring>

#include "win32/WinTypes.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// 00000000-0000-0000-C000-000000000046
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The base of every COM interface. Objects count references; the caller that
// receives an interface pointer owns one reference and gives it back with
// Release.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 2;

// S_OK on the thread's first initialisation, S_FALSE on a nested one. Every
// successful call must be matched by one CoUninitialize on the same thread.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Test view of the counts: the calling thread's nesting depth, and the sum of
// the depths of all threads.
int CoInitializeDepth();
long CoInitializeOutstanding();

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; CO_E_CLASSSTRING if malformed.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);
// Writes the braced text form (39 characters with the terminator); returns
// the count written, terminator included, or 0 when `size` is too small.
int StringFromGUID2(REFGUID guid, LPWSTR out, int size);
