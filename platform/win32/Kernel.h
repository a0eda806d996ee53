// Kernel services the library calls, with the platform's names: files,
// modules, events and waits, Sleep, GetVersion, code-page conversion,
// error modes, interlocked counts and local memory. Implemented over POSIX,
// dlopen and the C++ thread library.
//
// Handles: a file or event handle is an object owned by the caller until
// CloseHandle; every call may be made from any thread, but one handle is not
// meant to be used by two threads at once (events excepted).
#pragma once

#include "win32/WinTypes.h"

// ---- errors ---------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

// Last error of the calling thread, set by the calls below on failure.
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- files ----------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;

struct SECURITY_ATTRIBUTES;

// Opens or creates a file; INVALID_HANDLE_VALUE on failure. Share modes have
// no effect on POSIX (see LockFileEx). Opening never blocks: a FIFO or device
// opens without waiting for a peer (GetFileType tells what was opened); a
// directory is refused with ERROR_ACCESS_DENIED. A disposition that creates a
// file (CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS) never follows a symbolic
// link in the last path component: such a path fails with
// ERROR_ACCESS_DENIED (CREATE_NEW: ERROR_FILE_EXISTS). CREATE_NEW creates
// exclusively. CREATE_ALWAYS never writes through a hard link: an existing
// file with other names is replaced by a new file (the other names keep
// their content), one with a single name is truncated; a device is opened
// as it is. The "ANSI" path is UTF-8.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Reads up to `count` bytes; *read gets the count (0 at end of file).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, void* overlapped);
// Writes up to `count` bytes; *written gets the count. A short write (a full
// disk, a file-size limit) gives FALSE with the bytes that were written.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, void* overlapped);
// Moves the file position. Without `high` the distance is a signed 32-bit
// value and a result at or beyond 4 GiB fails; with it, 64-bit positions.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method);
// Size in bytes; the high 32 bits go to *high when given. Without `high` a
// file of 4 GiB or more gives INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE file, LPDWORD high);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileW(LPCWSTR path);
BOOL DeleteFileA(LPCSTR path);
// Fails when the target exists (as on Windows).
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
// With MOVEFILE_REPLACE_EXISTING the target is replaced atomically (rename).
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);

// What an open handle is: FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR
// for a character device, FILE_TYPE_PIPE for a FIFO or socket,
// FILE_TYPE_UNKNOWN otherwise (and for an invalid handle).
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD GetFileType(HANDLE file);

// Attributes of the path itself (a symbolic link is not followed):
// FILE_ATTRIBUTE_REPARSE_POINT for a symbolic link, FILE_ATTRIBUTE_DIRECTORY
// for a directory, FILE_ATTRIBUTE_NORMAL otherwise; INVALID_FILE_ATTRIBUTES
// when nothing is there.
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
DWORD GetFileAttributesW(LPCWSTR path);
DWORD GetFileAttributesA(LPCSTR path);

// Byte-range locks between handles (open file descriptions), also between
// processes; advisory: reads and writes are not stopped by them. A range of
// 0xFFFFFFFF:0xFFFFFFFF bytes is the whole file, however long it grows. With
// LOCKFILE_FAIL_IMMEDIATELY a range another handle holds fails at once with
// ERROR_LOCK_VIOLATION. An exclusive lock needs a handle opened for writing
// (ERROR_ACCESS_DENIED otherwise). Closing the handle releases its locks.
struct OVERLAPPED {
    UINT_PTR Internal;
    UINT_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 2;
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, OVERLAPPED* range);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, OVERLAPPED* range);

// Whether two paths name one file: the same device and inode, however they
// are named (hard links, symbolic links, "./x" and "x"). A path where
// nothing exists yet names the file it would create: it is the same as
// another such path in the same directory (device and inode of the
// directory) under the same name.
BOOL IsSameFileW(LPCWSTR first, LPCWSTR second);
BOOL IsSameFileA(LPCSTR first, LPCSTR second);
// Whether the path itself (not followed if it is a symbolic link) still
// names the file open behind the handle.
BOOL IsFileAtPathW(HANDLE file, LPCWSTR path);
BOOL IsFileAtPathA(HANDLE file, LPCSTR path);

// ---- modules ----------------------------------------------------------------
// dlopen with RTLD_NOW | RTLD_LOCAL; a bare name goes through the loader's
// search order. Null on failure.
HMODULE LoadLibraryW(LPCWSTR path);
HMODULE LoadLibraryA(LPCSTR path);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// ---- events and waits -----------------------------------------------------
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Named events are not shared between processes here; the name is ignored.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT after `milliseconds`,
// WAIT_FAILED for a handle that is no event. An auto-reset event is reset by
// the wait that it releases.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Any-of (waitAll FALSE) or all-of wait on up to 64 events; WAIT_OBJECT_0 + i.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

void Sleep(DWORD milliseconds);

// ---- system ---------------------------------------------------------------
// Top bit clear: the NT family, whose wide calls the library uses. The value
// may be replaced for tests, so that the ANSI branches can be reached.
DWORD GetVersion();
void SetVersionForTesting(DWORD version);
void ResetVersionForTesting();

constexpr UINT SEM_FAILCRITICALERRORS = 1;
UINT SetErrorMode(UINT mode);

DWORD GetTickCount();

// ---- code pages -----------------------------------------------------------
// The ANSI code page is the file system's bytes, UTF-8 where they are UTF-8:
// CP_ACP and CP_UTF8 both convert between those bytes and UTF-16. A length of
// -1 means NUL-terminated, terminator included in the count. With an output
// size of 0 the needed size is returned. A byte that is not part of valid
// UTF-8 becomes U+DC00 + byte (or fails with MB_ERR_INVALID_CHARS); UTF-16
// that maps to no bytes fails with ERROR_NO_UNICODE_TRANSLATION (the rule is
// in CodePages.cpp).
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 8;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);

// ---- interlocked ----------------------------------------------------------
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);

// ---- local memory ---------------------------------------------------------
constexpr UINT LMEM_FIXED = 0;
constexpr UINT LMEM_MOVEABLE = 2;
constexpr UINT LMEM_ZEROINIT = 0x40;
// Memory never moves here: a "moveable" block is an ordinary heap block and
// LocalLock returns its address.
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalReAlloc(HLOCAL memory, size_t bytes, UINT flags);
LPVOID LocalLock(HLOCAL memory);
BOOL LocalUnlock(HLOCAL memory);
HLOCAL LocalFree(HLOCAL memory);
