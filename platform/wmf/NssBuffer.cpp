/*
 * Keeps a sample's bytes in one heap array whose size never changes; only the length, the part in
 * use, moves between 0 and the capacity. SampleBytes reads a buffer of any make through the
 * interface alone.
 */
#include "wmf/NssBuffer.h"

#include <new>

namespace wmf {

NssBuffer::NssBuffer(std::unique_ptr<BYTE[]> bytes, DWORD capacity)
    : bytes(std::move(bytes)), capacity(capacity), length(capacity)
{
}

NssBuffer* NssBuffer::Create(DWORD capacity)
{
    // One byte at least, so that GetBuffer never gives null.
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[capacity ? capacity : 1]);
    if (!bytes)
        return nullptr;
    // If this allocation fails, the unique_ptr frees the bytes.
    return new (std::nothrow) NssBuffer(std::move(bytes), capacity);
}

HRESULT NssBuffer::QueryInterface(REFIID iid, void** object)
{
    return Answer(iid, object, {{IID_INSSBuffer, this}});
}

HRESULT NssBuffer::GetLength(DWORD* out) { return Give(out, length); }

HRESULT NssBuffer::SetLength(DWORD value)
{
    if (value > capacity)
        return E_INVALIDARG;
    length = value;
    return S_OK;
}

HRESULT NssBuffer::GetMaxLength(DWORD* out) { return Give(out, capacity); }

HRESULT NssBuffer::GetBuffer(BYTE** out) { return Give(out, bytes.get()); }

HRESULT NssBuffer::GetBufferAndLength(BYTE** out, DWORD* outLength)
{
    if (!out || !outLength)
        return E_POINTER;
    *out = bytes.get();
    *outLength = length;
    return S_OK;
}

bool SampleBytes(INSSBuffer* sample, const BYTE*& bytes, DWORD& length)
{
    BYTE* data = nullptr;
    length = 0;
    // A null pointer with length 0 passes as an empty sample; on failure `bytes` keeps its old
    // value, though `length` may not.
    if (!sample || FAILED(sample->GetBufferAndLength(&data, &length)) || (!data && length > 0))
        return false;
    bytes = data;
    return true;
}

} // namespace wmf
