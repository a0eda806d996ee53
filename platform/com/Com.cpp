// Per-thread COM initialisation counts and GUID text forms.
#include "com/Com.h"

#include <atomic>

namespace {

// Tracks how deeply each thread has nested its initialisation, beside a total shared by the
// threads, and converts GUIDs to and from braced hex text. CoInitialize and CoUninitialize move
// both counters by one together. Parsing collects the fields in a local GUID through ReadHex and
// stores it for the caller only once the whole text has passed.
thread_local int depth = 0;
std::atomic<long> outstanding{0};

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at]; false if any is not hex.
bool ReadHex(LPCWSTR text, int at, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[at + i]);
        if (v < 0)
            return false;
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 0x1F. Eight digits
        // just fill the 32 bits.
        value = (value << 4) | static_cast<uint32_t>(v);
    }
    return true;
}

} // namespace

HRESULT CoInitialize(void*)
{
    ++depth;
    ++outstanding;
    return depth == 1 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // An unmatched call changes nothing, so it cannot take away another thread's share of the
    // total.
    if (depth > 0) {
        --depth;
        --outstanding;
    }
}

int CoInitializeDepth() { return depth; }
long CoInitializeOutstanding() { return outstanding; }

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid)
{
    if (!text || !clsid)
        return E_INVALIDARG;
    // {00000000-0000-0000-0000-000000000000}: 38 characters.
    for (int i = 0; i < 38; ++i)
        if (text[i] == 0)
            return CO_E_CLASSSTRING;
    // The loop found no terminator in 0 to 37, so text[38] may be read; requiring it to be zero
    // refuses trailing text.
    if (text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-' ||
        text[37] != u'}' || text[38] != 0)
        return CO_E_CLASSSTRING;
    uint32_t value;
    CLSID result{};
    if (!ReadHex(text, 1, 8, value))
        return CO_E_CLASSSTRING;
    result.Data1 = value;
    if (!ReadHex(text, 10, 4, value))
        return CO_E_CLASSSTRING;
    result.Data2 = static_cast<WORD>(value);
    if (!ReadHex(text, 15, 4, value))
        return CO_E_CLASSSTRING;
    result.Data3 = static_cast<WORD>(value);
    // Data4 is read byte by byte in text order, stepping over the dash at 24.
    const int positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, positions[i], 2, value))
            return CO_E_CLASSSTRING;
        result.Data4[i] = static_cast<BYTE>(value);
    }
    *clsid = result;
    return NOERROR;
}

int StringFromGUID2(REFGUID guid, LPWSTR out, int size)
{
    if (!out || size < 39)
        return 0;
    static const char digits[] = "0123456789ABCDEF";
    int n = 0;
    // Writes the highest digit first and keeps leading zeros: 0x1F with count 4 gives "001F". It
    // checks no bounds and relies on the size test above.
    auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            out[n++] = static_cast<char16_t>(digits[(value >> (4 * i)) & 0xF]);
    };
    out[n++] = u'{';
    put(guid.Data1, 8);
    out[n++] = u'-';
    put(guid.Data2, 4);
    out[n++] = u'-';
    put(guid.Data3, 4);
    out[n++] = u'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    out[n++] = u'-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    out[n++] = u'}';
    out[n++] = 0;
    return n;
}
