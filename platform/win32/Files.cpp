// Files over POSIX descriptors.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "win32/Kernel.h"
#include "win32/KernelObject.h"
#include "win32/TextConversion.h"

namespace win32 {

// The object owns its descriptor; a negative one means there is nothing to close.
FileObject::~FileObject()
{
    if (fd >= 0)
        ::close(fd);
}

// The kind is checked before the downcast, so an event handle passed to a file call gives null
// instead of being read as a FileObject.
FileObject* AsFile(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    auto* object = static_cast<KernelObject*>(handle);
    return object->kind == KernelObject::Kind::File ? static_cast<FileObject*>(object) : nullptr;
}

// Translates a POSIX error into the thread's last error. An errno without a case, such as EIO, is
// reported as ERROR_ACCESS_DENIED. ELOOP is listed because opening a symbolic link with O_NOFOLLOW
// fails with it.
void SetLastErrorFromErrno(int error)
{
    DWORD code = ERROR_ACCESS_DENIED;
    switch (error) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES: case EPERM: case EISDIR: case ELOOP: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    case ENOSPC: code = ERROR_DISK_FULL; break;
    case EFBIG: code = ERROR_FILE_TOO_LARGE; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    default: break;
    }
    SetLastError(code);
}

} // namespace win32

using win32::AsFile;
using win32::SetLastErrorFromErrno;

namespace {

// A signal may interrupt the open, which is then simply repeated. The mode 0666 matters only with
// O_CREAT and is narrowed by the process's umask.
int OpenRetrying(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// CREATE_ALWAYS without writing through a link: a file is created
// exclusively; an existing regular file with one name is truncated, one with
// more names is unlinked and created afresh, so its other names keep their
// content. -1 with errno on failure.
int CreateAlways(const char* path, int flags)
{
    // Another process may create or remove the name between the two opens, so each round starts
    // again from the exclusive create. The bound keeps such a contest from looping forever; after
    // 16 rounds the result is EEXIST.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = OpenRetrying(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // The name exists, so open what is there. O_NOFOLLOW makes a symbolic link fail with
        // ELOOP, and O_NONBLOCK keeps a FIFO from waiting for its peer. O_TRUNC is left out
        // because the link count has to be known before any content is dropped.
        fd = OpenRetrying(path, flags | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile: create it
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            ::close(fd);
            // A failed fstat and a directory share one errno, which ends up as
            // ERROR_ACCESS_DENIED.
            errno = EISDIR;
            return -1;
        }
        if (!S_ISREG(info.st_mode))
            return fd; // a device (/dev/null): nothing to truncate, no content to keep
        // A count of 0 means the file was unlinked after the open; like a count above 1 it goes on
        // to the unlink below and another round.
        if (info.st_nlink == 1) {
            // Not when it is empty already (the temporary file the session
            // just claimed): ext4 flushes a truncated file when it is closed.
            if (info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
                // close may overwrite errno, so the truncation's error is kept across it.
                int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            return fd;
        }
        ::close(fd);
        // ENOENT means somebody else removed the name first, which serves as well: the next round
        // creates it.
        if (::unlink(path) != 0 && errno != ENOENT)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE)
{
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Programs started with exec do not inherit the descriptor.
    int flags = O_CLOEXEC;
    bool reads = (access & GENERIC_READ) != 0;
    bool writes = (access & GENERIC_WRITE) != 0;
    // With neither access bit set the file is opened read-only.
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    int fd = -1;
    // The dispositions that can create a file refuse a symbolic link in the last component;
    // OPEN_EXISTING and TRUNCATE_EXISTING follow it. CREATE_NEW needs no O_NONBLOCK, since O_EXCL
    // means it never opens a FIFO or device that is already there.
    switch (disposition) {
    case CREATE_NEW: fd = OpenRetrying(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW); break;
    case CREATE_ALWAYS: fd = CreateAlways(path, flags); break;
    case OPEN_EXISTING: fd = OpenRetrying(path, flags | O_NONBLOCK); break;
    case OPEN_ALWAYS: fd = OpenRetrying(path, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK); break;
    case TRUNCATE_EXISTING: fd = OpenRetrying(path, flags | O_TRUNC | O_NONBLOCK); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // A directory opens on POSIX but is no file.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Opened without waiting; reads and writes block as usual.
    int status = ::fcntl(fd, F_GETFL);
    // Left set, the flag would make reads and writes on a FIFO or device fail with EAGAIN instead
    // of waiting.
    if (status >= 0 && (status & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    // Until the FileObject exists nothing owns the descriptor, so a failed allocation has to close
    // it here.
    try {
        return new win32::FileObject(fd);
    } catch (...) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile)
{
    if (path == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string narrow = win32::ToUtf8(path);
    return CreateFileA(narrow.c_str(), access, share, security, disposition, flags, templateFile);
}

// Repeats read until `count` bytes have arrived or the file ends, so a pipe that delivers pieces
// is waited on until the buffer is full or the writers close. End of file is success with a
// smaller *read. After an error *read still tells how many bytes reached the buffer.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, void*)
{
    if (read)
        *read = 0;
    auto* object = AsFile(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* out = static_cast<char*>(buffer);
    DWORD total = 0;
    while (total < count) {
        ssize_t n = ::read(object->fd, out + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno(errno);
            if (read)
                *read = total;
            return FALSE;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (read)
        *read = total;
    return TRUE;
}

// A short write is not an error in itself: the loop tries the rest, and the next write reports the
// cause. With 8192 bytes to write and room for 4096, the first write returns 4096, the second
// fails with ENOSPC, and the caller gets FALSE, *written = 4096 and ERROR_DISK_FULL.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, void*)
{
    if (written)
        *written = 0;
    auto* object = AsFile(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* in = static_cast<const char*>(buffer);
    DWORD total = 0;
    while (total < count) {
        ssize_t n = ::write(object->fd, in + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno(errno);
            if (written)
                *written = total;
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (written)
        *written = total;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method)
{
    auto* object = AsFile(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high word the two halves form one signed 64-bit distance. The low half goes through
    // uint32_t so that its sign does not spill into the high half: *high = 0 with distance -1 is
    // 4294967295, while *high = -1 with distance -10 is -10.
    off_t move = high ? static_cast<off_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                           static_cast<uint32_t>(distance))
                      : static_cast<off_t>(distance);
    if (!high && method != FILE_BEGIN) {
        // Without a high word the result must stay below 4 GiB.
        off_t now = ::lseek(object->fd, 0, whence);
        // The limit is 0xFFFFFFFE because a position of 0xFFFFFFFF would look like
        // INVALID_SET_FILE_POINTER. From position 100 a distance of -101 gives -1 and is refused.
        if (now < 0 || now + move < 0 || now + move > static_cast<off_t>(0xFFFFFFFEu)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
        // The sum just checked is used as an absolute position, so the seek lands exactly on the
        // value that passed the test.
        move = now + move;
        whence = SEEK_SET;
    } else if (!high && move < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    off_t position = ::lseek(object->fd, move, whence);
    if (position < 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (high)
        *high = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    // With a high word, 0xFFFFFFFF can be the low half of a valid position; the cleared last error
    // lets the caller tell it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE file, LPDWORD high)
{
    auto* object = AsFile(file);
    struct stat info {};
    if (!object || ::fstat(object->fd, &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // A file of 5 GiB gives *high = 1 and returns 0x40000000. Without `high`, a size of exactly
    // 0xFFFFFFFF is refused too, because it equals INVALID_FILE_SIZE.
    auto size = static_cast<uint64_t>(info.st_size);
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    else if (size >= 0xFFFFFFFFull) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return INVALID_FILE_SIZE;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL DeleteFileA(LPCSTR path)
{
    if (!path || ::unlink(path) != 0) {
        // A null path never reaches unlink, so errno would be stale; ENOENT stands in for it.
        SetLastErrorFromErrno(path ? errno : ENOENT);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return DeleteFileA(win32::ToUtf8(path).c_str());
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        if (::rename(from, to) != 0) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    // Without replacement the target must not exist: a hard link fails when
    // it does, atomically; fall back to a checked rename where links are not
    // supported.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return TRUE;
    }
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // Reached when link failed for a reason other than an existing target, which includes moving a
    // directory. lstat does not follow links, so even a dangling symbolic link at the target
    // counts as existing.
    struct stat info {};
    if (::lstat(to, &info) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::rename(from, to) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return MoveFileExA(win32::ToUtf8(from).c_str(), win32::ToUtf8(to).c_str(), flags);
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, 0); }
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }

DWORD GetFileType(HANDLE file)
{
    auto* object = AsFile(file);
    struct stat info {};
    if (!object || ::fstat(object->fd, &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN is also a valid answer, for example for a block device, so the last error
    // is cleared to set it apart from a bad handle.
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(info.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(info.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    struct stat info {};
    if (!path || ::lstat(path, &info) != 0) {
        SetLastErrorFromErrno(path ? errno : ENOENT);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(info.st_mode))
        return FILE_ATTRIBUTE_REPARSE_POINT;
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(win32::ToUtf8(path).c_str());
}

namespace {

// Turns the split 32-bit halves into a POSIX lock range: OffsetHigh = 1 with Offset = 0 starts at
// byte 4294967296. False means the range cannot be used.
bool FileRange(DWORD lengthLow, DWORD lengthHigh, const OVERLAPPED* range, struct flock& lock)
{
    if (!range)
        return false;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>((static_cast<uint64_t>(range->OffsetHigh) << 32) | range->Offset);
    uint64_t length = (static_cast<uint64_t>(lengthHigh) << 32) | lengthLow;
    lock.l_len = length == ~0ull ? 0 : static_cast<off_t>(length); // 0: to the end, however far
    // A length of 0 must be refused, since to fcntl it would mean everything up to the end of the
    // file. A start or length with its top bit set turns negative as off_t and is refused as well.
    return length != 0 && lock.l_start >= 0 && lock.l_len >= 0;
}

// Shared by locking and unlocking. Open-file-description locks belong to the handle's own open, so
// two handles in one process conflict with each other; ordinary POSIX locks belong to the process
// and would vanish when it closed any descriptor of the file.
BOOL SetLock(HANDLE file, short type, bool wait, DWORD lengthLow, DWORD lengthHigh, OVERLAPPED* range)
{
    auto* object = AsFile(file);
    // The zero fill is needed: fcntl rejects these lock commands unless l_pid is 0.
    struct flock lock {};
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!FileRange(lengthLow, lengthHigh, range, lock)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lock.l_type = type;
    int done;
    do
        done = ::fcntl(object->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (done != 0 && errno == EINTR);
    if (done != 0) {
        // POSIX allows either errno for a range that is held elsewhere.
        if (errno == EAGAIN || errno == EACCES)
            SetLastError(ERROR_LOCK_VIOLATION);
        else if (errno == EBADF)
            SetLastError(ERROR_ACCESS_DENIED); // an exclusive lock needs write access
        else
            SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

// Inode numbers are unique only within one device, so both fields must match.
bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The directory part of a path ("." without a slash) and its last component.
void SplitPath(const std::string& path, std::string& directory, std::string& name)
{
    // Trailing slashes are ignored: "/a/b//" gives "/a" and "b", "/x" gives "/" and "x", and "x"
    // gives "." and "x". A path of slashes alone gives "/" and an empty name.
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        directory = "/";
        name.clear();
        return;
    }
    auto slash = path.find_last_of('/', end);
    name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD lengthLow, DWORD lengthHigh, OVERLAPPED* range)
{
    // Without the exclusive flag the lock is shared, and without the fail-immediately flag the
    // call blocks until the range is free.
    short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
    return SetLock(file, type, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, lengthLow, lengthHigh, range);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD lengthLow, DWORD lengthHigh, OVERLAPPED* range)
{
    // Releasing a range never conflicts with another holder, so there is nothing to wait for.
    return SetLock(file, F_UNLCK, false, lengthLow, lengthHigh, range);
}

BOOL IsSameFileA(LPCSTR first, LPCSTR second)
{
    if (!first || !second || !*first || !*second)
        return FALSE;
    struct stat a {}, b {};
    bool firstExists = ::stat(first, &a) == 0;
    bool secondExists = ::stat(second, &b) == 0;
    if (firstExists && secondExists)
        return SameIdentity(a, b) ? TRUE : FALSE;
    // A path that exists and one that does not cannot name the same file.
    if (firstExists || secondExists)
        return FALSE;
    // Neither exists yet: the same name in the same directory.
    std::string firstDirectory, firstName, secondDirectory, secondName;
    SplitPath(first, firstDirectory, firstName);
    SplitPath(second, secondDirectory, secondName);
    // An empty name, "." and ".." do not name a file that could be created.
    if (firstName != secondName || firstName.empty() || firstName == "." || firstName == "..")
        return FALSE;
    // The parent directories are compared by identity, not by text, so "./new" and "new" match. If
    // either parent is missing the answer is FALSE.
    return ::stat(firstDirectory.c_str(), &a) == 0 && ::stat(secondDirectory.c_str(), &b) == 0 && SameIdentity(a, b)
               ? TRUE
               : FALSE;
}

BOOL IsSameFileW(LPCWSTR first, LPCWSTR second)
{
    if (!first || !second)
        return FALSE;
    return IsSameFileA(win32::ToUtf8(first).c_str(), win32::ToUtf8(second).c_str());
}

BOOL IsFileAtPathA(HANDLE file, LPCSTR path)
{
    auto* object = AsFile(file);
    struct stat open {}, named {};
    // A handle stays usable after its file is renamed or replaced, so the inode behind it is
    // compared with the one now at the path. A bad handle, a null path and a missing file also
    // give FALSE, and the last error is not set.
    if (!object || !path || ::fstat(object->fd, &open) != 0 || ::lstat(path, &named) != 0)
        return FALSE;
    return SameIdentity(open, named) ? TRUE : FALSE;
}

BOOL IsFileAtPathW(HANDLE file, LPCWSTR path)
{
    if (!path)
        return FALSE;
    return IsFileAtPathA(file, win32::ToUtf8(path).c_str());
}
