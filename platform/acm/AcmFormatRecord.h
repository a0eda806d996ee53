// A wave format together with its cbSize extra bytes, as drivers list them.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/WaveFormat.h"

class AcmFormatRecord {
public:
    AcmFormatRecord() : AcmFormatRecord(WAVEFORMATEX{}) {}
    // cbSize is set from `extra`.
    explicit AcmFormatRecord(const WAVEFORMATEX& format, const std::vector<uint8_t>& extra = {});

    // The record; 18 + cbSize bytes are valid at this address.
    const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
    const uint8_t* Bytes() const { return bytes.data(); }
    size_t Size() const { return bytes.size(); }
    const uint8_t* Extra() const { return bytes.data() + sizeof(WAVEFORMATEX); }
    size_t ExtraSize() const { return bytes.size() - sizeof(WAVEFORMATEX); }

private:
    std::vector<uint8_t> bytes;
};
