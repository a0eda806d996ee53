/*
 * Serves small reads from a block that starts at the last offset missed, refilling it from the
 * file when a request falls outside.
 */
#include "decode/FileWindow.h"

#include <algorithm>
#include <cstring>

#include "win32/Kernel.h"

namespace sonomill {

uint32_t FileWindow::Get(uint32_t offset, uint8_t* out, uint32_t count)
{
    count = std::min(count, kBlockBytes);
    // With start 0 and 65536 bytes held, 4 bytes at 65534 end at 65538, so the block is reloaded
    // from 65534. The 64-bit sums cannot wrap.
    if ((offset < start || uint64_t(offset) + count > uint64_t(start) + have) && !Fill(offset))
        return 0;
    uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t(start) + have - offset));
    std::memcpy(out, data.data() + (offset - start), got);
    return got;
}

bool FileWindow::Fill(uint32_t offset)
{
    start = offset;
    // Emptied first, so a failed seek cannot leave old bytes standing under the new start.
    have = 0;
    if (failed || SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != offset)
        return false;
    have = ReadFully(file, data.data(), kBlockBytes, &failed);
    return have > 0;
}

uint32_t FileWindow::ReadFully(HANDLE file, uint8_t* buffer, uint32_t count, bool* failed)
{
    uint32_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(file, buffer + total, count - total, &got, nullptr)) {
            if (failed)
                *failed = true;
            break;
        }
        // A successful read of zero bytes is the end of the file, not an error.
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

} // namespace sonomill
