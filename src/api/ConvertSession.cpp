#include "api/ConvertSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "api/Converter.h"
#include "api/SourceCheck.h"
#include "api/TemporaryFile.h"
#include "core/LibraryState.h"
#include "core/OsFamily.h"
#include "core/PathFacts.h"
#include "shell/Shell.h"
#include "win32/Kernel.h"
#include "win32/TextConversion.h"

namespace sonomill {

namespace {

constexpr char16_t kTemporaryName[] = u"__temp__.wav";

std::mutex converterLock;
Converter* currentConverter = nullptr; // guarded by converterLock
std::atomic<bool> running{false};

std::string Text(const DualString& text) { return text.Ansi() ? text.Ansi() : ""; }

// Sends a file to the recycle bin (the user's Trash); true when it went.
bool Recycle(const DualString& path, bool isNt)
{
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    int result;
    if (isNt) {
        std::u16string list = path.Wide() ? path.Wide() : u"";
        list.push_back(u'\0'); // a list of one path ends with an extra NUL
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = list.c_str();
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
        result = SHFileOperationW(&operation);
    } else {
        std::string list = path.Ansi() ? path.Ansi() : "";
        list.push_back('\0');
        SHFILEOPSTRUCTA operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = list.c_str();
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
        result = SHFileOperationA(&operation);
    }
    SetErrorMode(previous);
    return result == 0;
}

// Replaces the destination by the temporary file in one rename: the old
// destination stays until the new one is in place. False when it could not.
bool ReplaceDestination(const DualString& temporary, const DualString& destination, bool isNt)
{
    BOOL moved = isNt ? MoveFileExW(temporary.Wide(), destination.Wide(), MOVEFILE_REPLACE_EXISTING)
                      : MoveFileExA(temporary.Ansi(), destination.Ansi(), MOVEFILE_REPLACE_EXISTING);
    if (!moved)
        LibraryState::ReportFailure("cannot move the output into place: " + Text(destination));
    return moved != FALSE;
}

// A finished conversion onto its own source with RecycleSource: the original
// goes to the Trash first, then the new file takes its place, so that
// whatever fails one of the two is kept. The name sent to the Trash must be
// the file itself: the source, or the destination when the source is a
// symbolic link to it. False (and the output goes to the Trash too, or stays
// as the temporary file) when either step fails.
bool ReplaceOwnSource(const DualString& temporary, const DualString& source, const DualString& destination,
                      bool isNt)
{
    const DualString& original = PathFacts::IsSymbolicLink(source) ? destination : source;
    if (!Recycle(original, isNt)) {
        LibraryState::ReportFailure("cannot send the source to the Trash: " + Text(original) +
                                    "; it was left as it was");
        Recycle(temporary, isNt);
        return false;
    }
    if (!ReplaceDestination(temporary, destination, isNt)) {
        Recycle(temporary, isNt);
        return false;
    }
    return true;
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
    if (PathFacts::SameFile(source, temporary) || PathFacts::SameFile(destination, temporary)) {
        LibraryState::ReportFailure("the source or the destination is the temporary file " + Text(temporary));
        return -1;
    }
    if (auto refusal = SourceCheck::Refusal(source)) {
        LibraryState::ReportFailure(*refusal);
        return -1;
    }
    LibraryState::EncoderDirectory().Assign(encoderDirectory);

    // Claimed for the whole call: a left-over file goes, a link is never
    // written through, and a conversion of another process into this folder
    // is left alone.
    TemporaryFile claim;
    switch (claim.Take(temporary)) {
    case TemporaryFile::Claim::Owned: break;
    case TemporaryFile::Claim::Busy:
        LibraryState::ReportFailure("another conversion is writing into " + Text(destination.DirectoryPart()) +
                                    " (its temporary file " + Text(temporary) + " is in use)");
        return -1;
    case TemporaryFile::Claim::Failed:
        LibraryState::ReportFailure("cannot create the temporary file " + Text(temporary));
        return -1;
    }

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
        bool recycleSource = result != -1 && !stopped && (job->flags & SONOMILL_RECYCLE_SOURCE);
        if (!claim.StillInPlace()) {
            // Not the file the stages wrote: it is neither moved nor recycled.
            LibraryState::ReportFailure("the temporary file " + Text(temporary) + " was replaced during the conversion");
            result = -1;
        } else if (result == -1 || (stopped && (job->flags & SONOMILL_DISCARD_STOPPED))) {
            // An empty file (no stage got to write) is nothing worth keeping.
            // Where there is no Trash to take it, it is deleted rather than
            // left for the next conversion in this folder to find.
            if (claim.UnwrittenInPlace() || !Recycle(temporary, isNt))
                PathFacts::Delete(temporary);
        } else if (recycleSource && PathFacts::SameFile(source, destination)) {
            if (!ReplaceOwnSource(temporary, source, destination, isNt))
                result = -1;
        } else if (!ReplaceDestination(temporary, destination, isNt)) {
            // The output is not where the host looks for it: a failure, and
            // the source stays where it is.
            Recycle(temporary, isNt);
            result = -1;
        } else if (recycleSource) {
            Recycle(source, isNt);
        }
        claim.Release();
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
