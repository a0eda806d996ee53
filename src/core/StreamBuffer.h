// The growable byte queue between stages: valid bytes start at the front;
// writers Reserve room behind them and Commit what they wrote, readers take
// from the front with Consume. Used by one thread at a time.
#pragma once

#include <cstdint>

namespace sonomill {

class StreamBuffer {
public:
    StreamBuffer() = default;
    virtual ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // Room for n bytes behind the valid ones; the storage grows by exactly n
    // when the free room is smaller. The address stays valid until the next
    // Reserve. Throws std::bad_alloc when the storage cannot grow (or would
    // pass 4 GiB); the exports turn that into a failed conversion.
    uint8_t* Reserve(uint32_t n);
    // The caller wrote n bytes at the address Reserve gave.
    void Commit(uint32_t n) { length += n; }
    // The first valid byte; null when no storage was ever allocated.
    uint8_t* Data() const { return storage; }
    // Drops n bytes from the front (n at most Length()).
    void Consume(uint32_t n);

    uint32_t Length() const { return length; }
    uint32_t Capacity() const { return capacity; }

private:
    uint32_t length = 0;
    uint32_t capacity = 0;
    uint8_t* storage = nullptr;
};

} // namespace sonomill
