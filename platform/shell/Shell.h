// The shell's file operation, as the library uses it: FO_DELETE with
// FOF_ALLOWUNDO sends files to the user's Trash (freedesktop.org Trash,
// through GIO); without FOF_ALLOWUNDO files are deleted.
#pragma once

#include "win32/WinTypes.h"

constexpr UINT FO_MOVE = 1;
constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;
constexpr UINT FO_RENAME = 4;

using FILEOP_FLAGS = WORD;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;

struct SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom; // list of paths, each NUL-terminated, ended by an extra NUL
    LPCWSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
};

struct SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
};

// 0 when every file of the list was handled; a nonzero code otherwise (also
// for operations other than FO_DELETE, which are not offered here). Never
// shows anything and never blocks on the user.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);
int SHFileOperationA(SHFILEOPSTRUCTA* operation);
