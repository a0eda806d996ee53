// Message boxes as stderr lines, system message texts, an empty message pump.
#include "ui/UserInterface.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/Kernel.h"

namespace {

// Guards messageHook and is held while a box is delivered, so boxes from several threads come out
// one after another.
std::mutex hookLock;
std::function<void(const std::string&, const std::string&)> messageHook;

// Codes are matched exactly, so an error known in both forms needs two rows: 2 and its HRESULT
// 0x80070002 carry the same text.
struct SystemText {
    DWORD code;
    const char* text;
};

// Texts of the common COM and Win32 codes a Windows system knows.
const SystemText kSystemTexts[] = {
    {0x80004001, "Not implemented"},                   // E_NOTIMPL
    {0x80004002, "No such interface supported"},       // E_NOINTERFACE
    {0x80004003, "Invalid pointer"},                   // E_POINTER
    {0x80004004, "Operation aborted"},                 // E_ABORT
    {0x80004005, "Unspecified error"},                 // E_FAIL
    {0x8000FFFF, "Catastrophic failure"},              // E_UNEXPECTED
    {0x80070002, "The system cannot find the file specified."},
    {0x80070003, "The system cannot find the path specified."},
    {0x80070005, "Access is denied."},                 // E_ACCESSDENIED
    {0x80070006, "The handle is invalid."},            // E_HANDLE
    {0x8007000E, "Not enough memory resources are available to complete this operation."},
    {0x80070057, "The parameter is incorrect."},       // E_INVALIDARG
    {0x80070070, "There is not enough space on the disk."},
    {0x80040154, "Class not registered"},              // REGDB_E_CLASSNOTREG
    {2, "The system cannot find the file specified."}, // ERROR_FILE_NOT_FOUND
    {3, "The system cannot find the path specified."}, // ERROR_PATH_NOT_FOUND
    {5, "Access is denied."},                          // ERROR_ACCESS_DENIED
    {112, "There is not enough space on the disk."},   // ERROR_DISK_FULL
};

} // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT)
{
    std::string captionText = caption ? caption : "";
    std::string bodyText = text ? text : "";
    // Still held during the hook's call, so a hook must not call MessageBoxA or SetMessageBoxHook
    // itself: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(hookLock);
    if (messageHook)
        messageHook(captionText, bodyText);
    else
        std::fprintf(stderr, "%s: %s\n", captionText.c_str(), bodyText.c_str());
    return IDOK;
}

void SetMessageBoxHook(std::function<void(const std::string&, const std::string&)> hook)
{
    std::lock_guard<std::mutex> hold(hookLock);
    messageHook = std::move(hook);
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*)
{
    // Only system texts are offered, so a call without that flag is refused before the table is
    // searched; source, language and arguments are ignored.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* found = nullptr;
    for (const auto& entry : kSystemTexts)
        if (entry.code == messageId)
            found = entry.text;
    if (!found) {
        SetLastError(317); // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    // Counts the characters without the terminating NUL, which is why the copies below take length
    // + 1 bytes while the return value leaves the NUL out.
    size_t length = std::strlen(found);
    // In this mode `buffer` is really the address of the caller's pointer, and `size` plays no
    // part.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1));
        if (!copy)
            return 0;
        std::memcpy(copy, found, length + 1);
        *reinterpret_cast<char**>(buffer) = copy;
        return static_cast<DWORD>(length);
    }
    // The NUL must fit too: "Access is denied." has 17 characters, so a size of 17 is refused and
    // 18 is enough. Nothing is written on refusal, not even a shortened text.
    if (size <= length) {
        SetLastError(122); // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    std::memcpy(buffer, found, length + 1);
    return static_cast<DWORD>(length);
}

// The wake mask is dropped because no input can end the wait; the result is the one
// WaitForMultipleObjects gives for the handles alone.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD)
{
    return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

// FALSE means no message was found, so a loop that pumps while this succeeds ends before its first
// pass; the MSG record is left untouched.
BOOL PeekMessageA(MSG*, HWND, UINT, UINT, UINT) { return FALSE; }
BOOL TranslateMessage(const MSG*) { return FALSE; }
LRESULT DispatchMessageA(const MSG*) { return 0; }
