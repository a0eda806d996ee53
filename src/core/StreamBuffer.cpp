#include "core/StreamBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sonomill {

StreamBuffer::~StreamBuffer() { std::free(storage); }

uint8_t* StreamBuffer::Reserve(uint32_t n)
{
    if (capacity - length < n) {
        uint64_t grown = static_cast<uint64_t>(capacity) + n;
        if (grown > UINT32_MAX)
            throw std::bad_alloc();
        void* bigger = std::realloc(storage, grown ? grown : 1);
        if (!bigger)
            throw std::bad_alloc();
        storage = static_cast<uint8_t*>(bigger);
        capacity = static_cast<uint32_t>(grown);
    }
    return storage + length;
}

void StreamBuffer::Consume(uint32_t n)
{
    if (n >= length) {
        length = 0;
        return;
    }
    std::memmove(storage, storage + n, length - n);
    length -= n;
}

} // namespace sonomill
