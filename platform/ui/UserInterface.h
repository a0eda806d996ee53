// The user-interface calls the library makes. There are no windows here: a
// message box is one line on stderr, "<caption>: <text>", and never blocks;
// tests may capture the lines instead. The thread has no message queue, so
// the message pump calls find nothing to dispatch.
#pragma once

#include <functional>
#include <string>

#include "win32/WinTypes.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

// Writes "<caption>: <text>" to stderr (or hands it to the capture hook) and
// returns IDOK. Null texts count as empty. Callable from any thread.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

// Replaces the stderr line with a call of `hook` (caption, text); an empty
// function restores stderr. For tests; not meant to change during a call.
void SetMessageBoxHook(std::function<void(const std::string& caption, const std::string& text)> hook);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// With FORMAT_MESSAGE_FROM_SYSTEM: the system's text for an HRESULT or Win32
// error code. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is a char** that
// receives a LocalAlloc'ed text the caller frees with LocalFree. Returns the
// text length, or 0 (and no buffer) when the system has no text for the code.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);

// Message pump calls, for waits that must keep a thread's windows alive.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};
constexpr UINT PM_REMOVE = 1;
constexpr DWORD QS_ALLINPUT = 0x04FF;
// Waits as WaitForMultipleObjects does; no input ever arrives here.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
