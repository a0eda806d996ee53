// FO_DELETE over GIO: g_file_trash moves a file to the Trash of the user
// ($XDG_DATA_HOME/Trash) or of its volume (.Trash-$UID).
#include "shell/Shell.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/GioCalls.h"
#include "win32/TextConversion.h"

namespace {

constexpr int kNoSuchFile = 2;        // ERROR_FILE_NOT_FOUND
constexpr int kOperationFailed = 0x7C; // DE_INVALIDFILES
constexpr int kNotOffered = 0x78;      // DE_ACCESSDENIEDSRC: operations other than delete

int DeleteOne(const std::string& path, bool toTrash)
{
    // An empty path can also be a wide name that ToUtf8 found no byte form for; it counts as a
    // failed entry and reaches neither unlink nor GIO.
    if (path.empty())
        return kNoSuchFile;
    if (!toTrash)
        return ::unlink(path.c_str()) == 0 ? 0 : kNoSuchFile;
    const shell::GioCalls* gio = shell::GioCalls::Get();
    // Without GIO the file stays where it is: a request for the Trash does not fall back to
    // unlink.
    if (!gio)
        return kOperationFailed;
    GFile* file = gio->fileNewForPath(path.c_str());
    GError* error = nullptr;
    gboolean done = gio->fileTrash(file, nullptr, &error);
    int result = 0;
    if (!done) {
        result = (error && error->code == G_IO_ERROR_NOT_FOUND) ? kNoSuchFile : kOperationFailed;
        gio->clearError(&error);
    }
    gio->objectUnref(file);
    return result;
}

// A failed entry does not stop the list: the rest are still tried and the first nonzero code is
// kept, so results 0, 2, 0x7C give 2. An empty list gives 0.
int DeleteList(const std::vector<std::string>& paths, UINT function, FILEOP_FLAGS flags)
{
    if (function != FO_DELETE)
        return kNotOffered;
    int result = 0;
    for (const auto& path : paths) {
        int one = DeleteOne(path, (flags & FOF_ALLOWUNDO) != 0);
        if (one != 0 && result == 0)
            result = one;
    }
    return result;
}

} // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* operation)
{
    if (!operation || !operation->pFrom)
        return kNoSuchFile;
    std::vector<std::string> paths;
    // For "a", NUL, "b", NUL, NUL, the step past each terminator lands on "b" and then on the
    // extra NUL, which ends the loop. A list without that extra NUL would be read past its end.
    for (LPCWSTR p = operation->pFrom; *p;) {
        LPCWSTR end = p;
        while (*end)
            ++end;
        paths.push_back(win32::ToUtf8(p, end - p));
        p = end + 1;
    }
    operation->fAnyOperationsAborted = FALSE;
    return DeleteList(paths, operation->wFunc, operation->fFlags);
}

int SHFileOperationA(SHFILEOPSTRUCTA* operation)
{
    if (!operation || !operation->pFrom)
        return kNoSuchFile;
    std::vector<std::string> paths;
    for (LPCSTR p = operation->pFrom; *p; p += std::strlen(p) + 1)
        paths.emplace_back(p);
    operation->fAnyOperationsAborted = FALSE;
    return DeleteList(paths, operation->wFunc, operation->fFlags);
}
