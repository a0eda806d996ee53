// One open file, opened with the wide or ANSI call by OS family, for the
// parts that read or write files byte-wise themselves (the WAV writer, the
// Ogg Vorbis information reader). Used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/DualString.h"
#include "win32/Kernel.h"

namespace sonomill {

class FileHandle {
public:
    // Opens at once (CreateFileW on the NT family, CreateFileA otherwise).
    // Failure is not reported here: IsOpen() is false and every later call
    // fails quietly through its result.
    FileHandle(const DualString& path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition);
    virtual ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    HANDLE Handle() const { return handle; }

    // Bytes read; 0 at the end of the file or on failure.
    uint32_t Read(void* buffer, uint32_t count);
    // Bytes written; fewer than asked on failure (a full disk).
    uint32_t Write(const void* buffer, uint32_t count);
    // New position, or INVALID_SET_FILE_POINTER.
    uint32_t Seek(int32_t distance, DWORD method);
    uint32_t Tell();
    // Size, or INVALID_FILE_SIZE (also for 4 GiB and more).
    uint32_t Size();
    // True for a regular file; false for a FIFO, a device, or no open file.
    bool IsRegularFile() const { return IsOpen() && GetFileType(handle) == FILE_TYPE_DISK; }
    // Takes an exclusive lock on the whole file, failing at once when another
    // handle (of any process) holds one.
    bool TryLockExclusive();
    // Whether `at` itself still names the open file.
    bool IsAt(const DualString& at) const;
    // Closes the file now (also done by the destructor); false when closing
    // failed (the last writes may be lost).
    bool Close();

private:
    bool isNt;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD desiredAccess;
    DWORD shareMode;
    DualString path;
};

} // namespace sonomill
