/*
 * Connects libavformat's buffered I/O to a kernel file handle. Both ways of opening end in Attach,
 * which stores the handle and builds an AVIOContext whose callbacks get this object back as their
 * opaque pointer. Failed reads, writes and seeks set a flag that stays set, and Close turns it
 * into the result for a written file. Call Close before destruction when the last buffered bytes
 * matter, because the destructor does not flush.
 */
#include "wmf/FileIo.h"

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "win32/Kernel.h"
#include "wmf/Wmf.h"

namespace wmf {

namespace {

// Large enough that the ASF muxer's packets go out in few writes.
constexpr int kBufferSize = 64 * 1024;

} // namespace

FileIo::~FileIo()
{
    // avio_context_free leaves the buffer alone, so it is freed first, through the context because
    // libavformat may have replaced the one Attach allocated.
    if (context) {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
    if (file)
        CloseHandle(file);
}

HRESULT FileIo::OpenForReading(const std::u16string& path)
{
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NS_E_FILE_NOT_FOUND
                                                                              : NS_E_FILE_OPEN_FAILED;
    }
    return Attach(handle, false);
}

HRESULT FileIo::Create(const std::u16string& path)
{
    // Share mode 0 keeps others from opening the file while it is being written.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return NS_E_FILE_OPEN_FAILED;
    return Attach(handle, true);
}

HRESULT FileIo::Attach(void* handle, bool forWriting)
{
    // Stored before anything can fail, so Close or the destructor still closes the handle after
    // E_OUTOFMEMORY.
    file = handle;
    writing = forWriting;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return E_OUTOFMEMORY;
    context = avio_alloc_context(buffer, kBufferSize, writing ? 1 : 0, this, writing ? nullptr : &FileIo::Read,
                                 writing ? &FileIo::Write : nullptr, &FileIo::Seek);
    if (!context) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

int FileIo::Read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FileIo*>(opaque);
    DWORD read = 0;
    if (!ReadFile(self->file, buffer, static_cast<DWORD>(size), &read, nullptr)) {
        self->failed = true;
        return AVERROR(EIO);
    }
    // A successful read of 0 bytes means end of file, which libavformat expects as AVERROR_EOF,
    // not 0.
    return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

int FileIo::Write(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FileIo*>(opaque);
    DWORD written = 0;
    // A short write counts as a failure too, since the muxer would go on as if all bytes were
    // stored.
    if (!WriteFile(self->file, buffer, static_cast<DWORD>(size), &written, nullptr) ||
        written != static_cast<DWORD>(size)) {
        self->failed = true;
        return AVERROR(ENOSPC);
    }
    return size;
}

int64_t FileIo::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FileIo*>(opaque);
    // AVSEEK_SIZE asks for the file's size and must leave the position unchanged.
    if (whence & AVSEEK_SIZE) {
        DWORD high = 0;
        DWORD low = GetFileSize(self->file, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
            return AVERROR(EIO);
        return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    }
    DWORD method;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR: method = FILE_CURRENT; break;
    case SEEK_END: method = FILE_END; break;
    default: return AVERROR(EINVAL);
    }
    // The offset goes in as two halves: 0x100000010 becomes high 1 and low 0x10, and -1 becomes -1
    // in both.
    LONG high = static_cast<LONG>(static_cast<uint64_t>(offset) >> 32);
    // 0xFFFFFFFF is also a valid low half of a position, so only the last error tells failure
    // apart, and a stale one must be cleared first.
    SetLastError(ERROR_SUCCESS);
    DWORD low = SetFilePointer(self->file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        self->failed = true;
        return AVERROR(EIO);
    }
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

HRESULT FileIo::Close()
{
    if (context) {
        // Flushing comes before the error check so that a failure in the final write still reaches
        // the result.
        if (writing)
            avio_flush(context);
        if (context->error < 0)
            failed = true;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
    if (file) {
        CloseHandle(file);
        file = nullptr;
    }
    return writing && failed ? NS_E_FILE_WRITE : S_OK;
}

} // namespace wmf
