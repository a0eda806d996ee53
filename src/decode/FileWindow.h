// Reads a file at any offset through one block of it held in memory, so that
// looking at every byte position of a file costs one read per block. Uses
// the file's position freely. One object per file and thread.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/WinTypes.h"

namespace sonomill {

class FileWindow {
public:
    static constexpr uint32_t kBlockBytes = 65536;

    explicit FileWindow(HANDLE file) : file(file), data(kBlockBytes) {}

    // Copies up to `count` (at most kBlockBytes) bytes at `offset` into
    // `out`; the number copied, fewer at the end of the file or after a read
    // error.
    uint32_t Get(uint32_t offset, uint8_t* out, uint32_t count);
    // A read reported an error; nothing is read after it.
    bool Failed() const { return failed; }

    // Reads until `count` bytes are in or the file ends; the bytes read.
    // *failed is set when a read reports an error.
    static uint32_t ReadFully(HANDLE file, uint8_t* buffer, uint32_t count, bool* failed);

private:
    bool Fill(uint32_t offset);

    HANDLE file;
    std::vector<uint8_t> data;
    uint32_t start = 0;
    uint32_t have = 0;
    bool failed = false;
};

} // namespace sonomill
