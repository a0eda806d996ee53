// An owned WAVEFORMATEX of at least 18 bytes, with its extra bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/WaveFormat.h"

namespace sonomill {

class FormatRecord {
public:
    // No record (Get() is null).
    FormatRecord() = default;
    // `bytes` zeroed bytes, at least 18.
    explicit FormatRecord(size_t bytes) : storage(bytes < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : bytes) {}
    // A copy of 18 + cbSize bytes of `format` (null gives no record).
    static FormatRecord CopyOf(const WAVEFORMATEX* format)
    {
        FormatRecord record;
        if (format) {
            auto* bytes = reinterpret_cast<const uint8_t*>(format);
            record.storage.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
        }
        return record;
    }

    WAVEFORMATEX* Get() { return storage.empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(storage.data()); }
    const WAVEFORMATEX* Get() const
    {
        return storage.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(storage.data());
    }
    WAVEFORMATEX* operator->() { return Get(); }
    const WAVEFORMATEX* operator->() const { return Get(); }
    explicit operator bool() const { return !storage.empty(); }
    size_t Size() const { return storage.size(); }
    uint8_t* Bytes() { return storage.data(); }

private:
    std::vector<uint8_t> storage;
};

} // namespace sonomill
