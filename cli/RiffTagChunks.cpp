#include "RiffTagChunks.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ByteOrder.h"

namespace cli {

namespace {

// More chunks than a WAV file has in practice are left to TagLib rather
// than walked here one read each.
constexpr int kMostChunks = 64;

bool Is(const unsigned char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

// TagLib stops its walk at an id that is not four characters from 32 to 127.
bool IsChunkId(const unsigned char* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 32 || id[i] > 127)
            return false;
    return true;
}

// Whether the chunks of the open file of `size` bytes from offset 12 on
// may hold tags.
bool ChunksMayHoldTags(int fd, uint64_t size)
{
    uint64_t at = 12; // the end of the previous chunk, before its pad byte
    for (int chunk = 0; chunk < kMostChunks; ++chunk) {
        // A pad byte, then an id, a size and, for a LIST, its type.
        unsigned char bytes[1 + 12];
        ssize_t got = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(at));
        if (got < 0)
            return true;
        const unsigned char* header = bytes;
        if (at % 2 != 0 && got > 0) {
            if (bytes[0] != 0) // TagLib would take no pad and read from here
                return true;
            ++header;
            ++at;
            --got;
        }
        if (at + 8 > size) // TagLib's walk ends where no chunk header fits
            return false;
        if (got < 8 || !IsChunkId(header))
            return true;
        uint64_t body = at + 8, length = byte_order::Le32(header + 4);
        if (body + length > size)
            return true;
        if (Is(header, "ID3 ") || Is(header, "id3 "))
            return true;
        if (Is(header, "LIST") && (length < 4 || got < 12 || Is(header + 8, "INFO")))
            return true;
        at = body + length;
    }
    return true;
}

} // namespace

bool RiffTagChunks::MayHoldTags(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat status {};
    unsigned char riff[12];
    bool may = ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::pread(fd, riff, sizeof riff, 0) != 12 ||
               !Is(riff, "RIFF") || !Is(riff + 8, "WAVE") ||
               ChunksMayHoldTags(fd, static_cast<uint64_t>(status.st_size));
    ::close(fd);
    return may;
}

} // namespace cli
