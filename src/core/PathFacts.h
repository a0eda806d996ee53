// What the file system says of a path, asked with the wide or ANSI call by
// OS family.
#pragma once

#include "core/DualString.h"
#include "core/OsFamily.h"

namespace sonomill {

class PathFacts {
public:
    // True when both paths name the same file (device and inode), or would
    // once it exists.
    static bool SameFile(const DualString& a, const DualString& b)
    {
        return (IsNtFamily() ? IsSameFileW(a.Wide(), b.Wide()) : IsSameFileA(a.Ansi(), b.Ansi())) != FALSE;
    }
    // True when the path itself is a symbolic link.
    static bool IsSymbolicLink(const DualString& path)
    {
        DWORD attributes = IsNtFamily() ? GetFileAttributesW(path.Wide()) : GetFileAttributesA(path.Ansi());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    static void Delete(const DualString& path)
    {
        if (IsNtFamily())
            DeleteFileW(path.Wide());
        else
            DeleteFileA(path.Ansi());
    }
};

} // namespace sonomill
