#include "core/StreamBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sonomill {

namespace {

// Storage starts on a page. glibc's memcpy copies these sizes with rep movsb,
// which on AMD Zen runs many times slower when the destination lies a few
// bytes past the source modulo 4096: just what two heap blocks of one size
// give (16 bytes of chunk header apart), and a stage copying one buffer into
// the next does that for every block.
constexpr size_t kAlignment = 4096;

} // namespace

StreamBuffer::~StreamBuffer() { std::free(storage); }

uint8_t* StreamBuffer::Reserve(uint32_t n)
{
    if (capacity - length < n) {
        uint64_t grown = static_cast<uint64_t>(capacity) + n;
        if (grown > UINT32_MAX)
            throw std::bad_alloc();
        void* bigger = nullptr;
        if (posix_memalign(&bigger, kAlignment, grown ? grown : 1) != 0)
            throw std::bad_alloc();
        if (length)
            std::memcpy(bigger, storage, length);
        std::free(storage);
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
