// A sample buffer of fixed capacity. Internal.
#pragma once

#include <memory>

#include "wmf/ComObject.h"

namespace wmf {

class NssBuffer final : public ComObject<INSSBuffer> {
public:
    // A buffer of `capacity` bytes whose length is `capacity`; null when
    // memory runs out.
    static NssBuffer* Create(DWORD capacity);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetLength(DWORD* length) override;
    HRESULT SetLength(DWORD length) override;
    HRESULT GetMaxLength(DWORD* length) override;
    HRESULT GetBuffer(BYTE** buffer) override;
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override;

    BYTE* Data() { return bytes.get(); }

private:
    NssBuffer(std::unique_ptr<BYTE[]> bytes, DWORD capacity);
    std::unique_ptr<BYTE[]> bytes;
    DWORD capacity;
    DWORD length;
};

// The bytes of any INSSBuffer; false if it gives none.
bool SampleBytes(INSSBuffer* sample, const BYTE*& bytes, DWORD& length);

} // namespace wmf
