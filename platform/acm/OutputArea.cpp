/*
 * Writes output straight into the destination while it fits and queues the rest in order. Each
 * Reserve needs its Commit before the next one.
 */
#include "acm/OutputArea.h"

#include <algorithm>
#include <cstring>

namespace acm {

void OutputArea::Begin(uint8_t* destination, size_t bytes)
{
    dst = destination;
    // With 4-byte blocks, 10 bytes give a room of 8; a block size of 0 turns rounding off.
    room = blockBytes ? bytes / blockBytes * blockBytes : bytes;
    written = 0;
    HandOut();
}

uint8_t* OutputArea::Reserve(size_t bytes)
{
    direct = kept() == 0 && bytes <= room - written;
    if (direct)
        return dst + written;
    storeEnd = store.size();
    store.resize(storeEnd + bytes);
    return store.data() + storeEnd;
}

void OutputArea::Commit(size_t bytes)
{
    if (direct) {
        written += bytes;
        return;
    }
    // Trims the part of the reservation that was not filled.
    store.resize(storeEnd + bytes);
    HandOut();
}

void OutputArea::HandOut()
{
    size_t n = std::min(kept(), room - written);
    if (n) {
        std::memcpy(dst + written, store.data() + storeStart, n);
        written += n;
        storeStart += n;
    }
    if (storeStart == store.size()) {
        store.clear();
        storeStart = 0;
    } else if (storeStart > store.size() / 2) {
        // Waiting until over half is handed out means each move copies fewer bytes than it frees.
        store.erase(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(storeStart));
        storeStart = 0;
    }
}

void OutputArea::Clear()
{
    store.clear();
    storeStart = 0;
}

} // namespace acm
