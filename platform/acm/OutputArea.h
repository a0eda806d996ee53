// Where a conversion writes: the caller's destination buffer, and behind it
// the output the stream keeps back because it did not fit. Kept-back bytes
// are always handed out before new ones, and only whole destination blocks
// are written. Internal to the ACM stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace acm {

class OutputArea {
public:
    explicit OutputArea(size_t blockBytes) : blockBytes(blockBytes) {}

    // Starts a conversion into `dst` of `room` bytes (used up to the last
    // whole block) and hands out kept-back output first.
    void Begin(uint8_t* dst, size_t room);
    size_t Written() const { return written; }
    // Destination bytes still free for new output; 0 while kept-back output waits.
    size_t Room() const { return kept() ? 0 : room - written; }

    // A place for up to `bytes` bytes of new output: the destination itself
    // when they fit there, else the end of the kept-back store. Valid until
    // Commit.
    uint8_t* Reserve(size_t bytes);
    // `bytes` bytes were written at the place Reserve gave.
    void Commit(size_t bytes);

    // Bytes kept back for later calls.
    size_t Kept() const { return kept(); }
    void Clear();

private:
    size_t kept() const { return store.size() - storeStart; }
    void HandOut();

    const size_t blockBytes;
    uint8_t* dst = nullptr;
    size_t room = 0;
    size_t written = 0;
    bool direct = false;
    std::vector<uint8_t> store; // kept-back output from storeStart on
    size_t storeStart = 0;
    size_t storeEnd = 0;        // size of the store before the last Reserve
};

} // namespace acm
