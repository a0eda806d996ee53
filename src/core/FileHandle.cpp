/*
 * Wraps one Win32 file handle, choosing the wide or ANSI calls by an OS-family flag read once at
 * construction. Read, Write, Seek and Tell all work on the handle's single file pointer, so each
 * transfer moves the position for the next.
 */
#include "core/FileHandle.h"

#include "core/OsFamily.h"

namespace sonomill {

FileHandle::FileHandle(const DualString& filePath, DWORD access, DWORD share, DWORD disposition)
    : isNt(IsNtFamily()), desiredAccess(access), shareMode(share), path(filePath)
{
    // Sharing delete access lets the file be renamed or deleted while it is open, so its path may
    // stop naming it; IsAt checks for that.
    if (isNt)
        handle = CreateFileW(path.Wide(), access, share | FILE_SHARE_DELETE, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    else
        handle = CreateFileA(path.Ansi(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle::~FileHandle() { Close(); }

bool FileHandle::Close()
{
    bool closed = !IsOpen() || CloseHandle(handle);
    // Resetting the handle makes a second Close, such as the destructor's, a harmless no-op that
    // returns true.
    handle = INVALID_HANDLE_VALUE;
    return closed;
}

bool FileHandle::TryLockExclusive()
{
    // The zeroed structure starts the range at offset 0.
    OVERLAPPED whole{};
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole) !=
           FALSE;
}

bool FileHandle::IsAt(const DualString& at) const
{
    return (isNt ? IsFileAtPathW(handle, at.Wide()) : IsFileAtPathA(handle, at.Ansi())) != FALSE;
}

uint32_t FileHandle::Read(void* buffer, uint32_t count)
{
    DWORD read = 0;
    ReadFile(handle, buffer, count, &read, nullptr);
    return read;
}

uint32_t FileHandle::Write(const void* buffer, uint32_t count)
{
    DWORD written = 0;
    WriteFile(handle, buffer, count, &written, nullptr);
    return written;
}

uint32_t FileHandle::Seek(int32_t distance, DWORD method) { return SetFilePointer(handle, distance, nullptr, method); }

uint32_t FileHandle::Tell() { return SetFilePointer(handle, 0, nullptr, FILE_CURRENT); }

uint32_t FileHandle::Size() { return GetFileSize(handle, nullptr); }

} // namespace sonomill
