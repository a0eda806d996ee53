// A file opened through the kernel calls and handed to libavformat as a
// seekable AVIOContext. Internal.
#pragma once

#include <string>

#include "win32/WinTypes.h"

struct AVIOContext;

namespace wmf {

class FileIo {
public:
    FileIo() = default;
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;
    // Frees the context and closes the file.
    ~FileIo();

    // Opens an existing file for reading. NS_E_FILE_NOT_FOUND,
    // NS_E_FILE_OPEN_FAILED (also for a directory), E_OUTOFMEMORY.
    HRESULT OpenForReading(const std::u16string& path);
    // Creates or replaces a file for writing (CREATE_ALWAYS: never through a
    // symbolic link). NS_E_FILE_OPEN_FAILED, E_OUTOFMEMORY.
    HRESULT Create(const std::u16string& path);

    // Valid after a successful open, until Close or destruction.
    AVIOContext* Context() const { return context; }
    // A read, write or seek of the file has failed.
    bool Failed() const { return failed; }
    // Flushes what is buffered and closes the file: NS_E_FILE_WRITE when any
    // write failed.
    HRESULT Close();

private:
    HRESULT Attach(void* handle, bool writing);
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int Write(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    void* file = nullptr; // kernel handle
    AVIOContext* context = nullptr;
    bool writing = false;
    bool failed = false;
};

} // namespace wmf
