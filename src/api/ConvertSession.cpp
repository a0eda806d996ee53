#include "api/ConvertSession.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "api/Converter.h"
#include "core/LibraryState.h"
#include "core/OsFamily.h"
#include "shell/Shell.h"
#include "win32/Kernel.h"
#include "win32/TextConversion.h"

namespace sonomill {

namespace {

constexpr char16_t kTemporaryName[] = u"__temp__.wav";

std::mutex converterLock;
Converter* currentConverter = nullptr; // guarded by converterLock
std::atomic<bool> running{false};

// Sends a file to the recycle bin (the user's Trash); the result is ignored.
void Recycle(const DualString& path, bool isNt)
{
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    if (isNt) {
        std::u16string list = path.Wide() ? path.Wide() : u"";
        list.push_back(u'\0'); // a list of one path ends with an extra NUL
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = list.c_str();
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
        SHFileOperationW(&operation);
    } else {
        std::string list = path.Ansi() ? path.Ansi() : "";
        list.push_back('\0');
        SHFILEOPSTRUCTA operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = list.c_str();
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
        SHFileOperationA(&operation);
    }
    SetErrorMode(previous);
}

// Replaces the destination by the temporary file in one rename: the old
// destination stays until the new one is in place. False when it could not.
bool ReplaceDestination(const DualString& temporary, const DualString& destination, bool isNt)
{
    BOOL moved = isNt ? MoveFileExW(temporary.Wide(), destination.Wide(), MOVEFILE_REPLACE_EXISTING)
                      : MoveFileExA(temporary.Ansi(), destination.Ansi(), MOVEFILE_REPLACE_EXISTING);
    if (!moved)
        LibraryState::ReportFailure("cannot move the output into place: " +
                                    std::string(destination.Ansi() ? destination.Ansi() : ""));
    return moved != FALSE;
}

// True when both paths name the same file, or would once it exists.
bool SamePath(const DualString& a, const DualString& b)
{
    if (!a.Ansi() || !b.Ansi())
        return false;
    struct stat first {}, second {};
    if (::stat(a.Ansi(), &first) == 0 && ::stat(b.Ansi(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::error_code error;
    auto left = std::filesystem::weakly_canonical(a.Ansi(), error);
    if (error)
        return false;
    auto right = std::filesystem::weakly_canonical(b.Ansi(), error);
    return !error && left == right;
}

// Unpublishes the converter when the call ends, before it is destroyed.
class Publication {
public:
    explicit Publication(Converter* converter)
    {
        std::lock_guard<std::mutex> hold(converterLock);
        currentConverter = converter;
    }
    ~Publication()
    {
        std::lock_guard<std::mutex> hold(converterLock);
        currentConverter = nullptr;
    }
};

int32_t RunConversion(ConvertJob* job, const char16_t* encoderDirectory)
{
    bool isNt = IsNtFamily();
    DualString source(job->sourcePath);
    DualString destination(job->destinationPath);
    if (source.Empty() || destination.Empty()) {
        LibraryState::ReportFailure("the job names no source or no destination");
        return -1;
    }
    // A wide name without a byte form names no file; say so rather than let
    // the first stage fail to open it.
    for (const DualString* path : {&source, &destination}) {
        if (!path->Ansi()) {
            LibraryState::ReportFailure("cannot represent the file name " + win32::Printable(path->Wide()) +
                                        " as file-system bytes (an unpaired surrogate other than U+DC80..U+DCFF, "
                                        "or U+DC80..U+DCFF escapes that spell UTF-8)");
            return -1;
        }
    }

    DualString& temporary = LibraryState::TemporaryPath();
    temporary = destination.DirectoryPart();
    temporary.EnsureTrailingBackslash();
    temporary.Append(kTemporaryName);
    if (SamePath(source, temporary) || SamePath(destination, temporary)) {
        LibraryState::ReportFailure("the source or the destination is the temporary file " +
                                    std::string(temporary.Ansi() ? temporary.Ansi() : ""));
        return -1;
    }
    LibraryState::EncoderDirectory().Assign(encoderDirectory);

    // A left-over temporary file (or a link planted there) goes first; the
    // stages then create the file afresh, never through a link.
    if (temporary.Ansi())
        ::unlink(temporary.Ansi());

    auto converter = std::make_unique<Converter>();
    int32_t result;
    {
        Publication published(converter.get());
        {
            // The stages see the temporary path; the host gets its own back
            // however the conversion ends.
            const SonomillChar* hostDestination = job->destinationPath;
            struct Restore {
                ConvertJob* job;
                const SonomillChar* path;
                ~Restore() { job->destinationPath = path; }
            } restore{job, hostDestination};
            job->destinationPath = temporary.Wide();
            result = converter->Convert(job);
        }

        bool stopped = result == 1 || result == 2;
        if (result == -1 || (stopped && (job->flags & SONOMILL_DISCARD_STOPPED))) {
            Recycle(temporary, isNt);
        } else if (!ReplaceDestination(temporary, destination, isNt)) {
            // The output is not where the host looks for it: a failure, and
            // the source stays where it is.
            Recycle(temporary, isNt);
            result = -1;
        } else if (!stopped && (job->flags & SONOMILL_RECYCLE_SOURCE)) {
            Recycle(source, isNt);
        }
    }
    converter.reset();
    return result;
}

} // namespace

int32_t ConvertSession::Convert(ConvertJob* job, const char16_t* encoderDirectory)
{
    if (running.exchange(true)) {
        // A second conversion while one runs: nothing is touched, and the
        // running one's failure text stays.
        return -1;
    }
    // Cleared however the call ends, so that a failure cannot leave the
    // library refusing every later conversion.
    struct Release {
        ~Release() { running.store(false); }
    } release;
    LibraryState::ClearFailure();
    int32_t result = -1;
    if (!job)
        LibraryState::ReportFailure("no job");
    else
        result = RunConversion(job, encoderDirectory);
    return result;
}

int32_t ConvertSession::Progress()
{
    std::lock_guard<std::mutex> hold(converterLock);
    return currentConverter ? currentConverter->Progress() : 0;
}

int32_t ConvertSession::TogglePause()
{
    std::lock_guard<std::mutex> hold(converterLock);
    return currentConverter ? currentConverter->TogglePause() : 0;
}

void ConvertSession::Cancel(int32_t code)
{
    std::lock_guard<std::mutex> hold(converterLock);
    if (currentConverter)
        currentConverter->Cancel(code);
}

} // namespace sonomill
