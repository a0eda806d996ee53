/*
 * Overwrites the first MP3 frame of an existing file in place. Write finds the frame behind a
 * leading ID3v2 tag, compares its header with the new frame's, and writes only when the two match
 * and the file is long enough. Each failure gives the same error code, and FileDescriptor closes
 * the file on early returns.
 */
#include "VbrTagWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Id3v2Tag.h"

namespace lame_enc {

namespace {

// Whether two Layer III frame headers give frames of the same length: the
// same sync, version, layer, bitrate, sample rate and padding.
bool SameFrameKind(const BYTE* a, const BYTE* b)
{
    // The masks drop the CRC protection bit and the private bit, neither of which alters the frame
    // length: FB and FA match as second bytes.
    return a[0] == 0xFF && (a[1] & 0xE0) == 0xE0 && a[0] == b[0] && (a[1] & 0xFE) == (b[1] & 0xFE) &&
           (a[2] & 0xFE) == (b[2] & 0xFE);
}

bool ReadAt(int file, BYTE* buffer, size_t count, off_t offset)
{
    return ::pread(file, buffer, count, offset) == static_cast<ssize_t>(count);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd; }
    bool Close()
    {
        // Cleared first, so the destructor does not close the descriptor again even when close
        // fails.
        int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

private:
    int fd;
};

} // namespace

BE_ERR VbrTagWriter::Write(const char* path, const std::vector<BYTE>& frame)
{
    if (frame.size() < 4)
        return BE_ERR_VBR_HEADER;
    // Never created here: the caller names the file it has just written.
    FileDescriptor file(::open(path, O_RDWR | O_CLOEXEC));
    if (file.Get() < 0)
        return BE_ERR_VBR_HEADER;
    struct stat status;
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return BE_ERR_VBR_HEADER;

    BYTE header[id3v2::kHeaderBytes];
    if (!ReadAt(file.Get(), header, sizeof header, 0))
        return BE_ERR_VBR_HEADER;
    off_t at = static_cast<off_t>(id3v2::TagSize(header, sizeof header));
    if (at != 0 && !ReadAt(file.Get(), header, 4, at))
        return BE_ERR_VBR_HEADER;
    // The size check keeps the write from extending the file: a 417-byte frame at offset 2048
    // needs 2465 bytes.
    if (!SameFrameKind(header, frame.data()) || status.st_size < at + static_cast<off_t>(frame.size()))
        return BE_ERR_VBR_HEADER;

    if (::pwrite(file.Get(), frame.data(), frame.size(), at) != static_cast<ssize_t>(frame.size()))
        return BE_ERR_VBR_HEADER;
    return file.Close() ? BE_ERR_SUCCESS : BE_ERR_VBR_HEADER;
}

} // namespace lame_enc
