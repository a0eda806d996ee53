/*
 * Keeps the two paths and the failure text that outlast a single call. The text and its checks sit
 * behind one mutex; the paths are handed out as plain references without a lock.
 */
#include "core/LibraryState.h"

#include <mutex>

#include "acm/FfmpegLog.h"

namespace sonomill {

namespace {

std::mutex failureLock;
std::string failureText; // guarded by failureLock

} // namespace

DualString& LibraryState::TemporaryPath()
{
    static DualString path;
    return path;
}

DualString& LibraryState::EncoderDirectory()
{
    static DualString directory;
    return directory;
}

void LibraryState::ReportFailure(const std::string& text)
{
    std::lock_guard<std::mutex> hold(failureLock);
    // An empty report leaves the slot free, so a later one can still fill it.
    if (failureText.empty())
        failureText = text;
}

void LibraryState::ClearFailure()
{
    std::lock_guard<std::mutex> hold(failureLock);
    failureText.clear();
    acm::ForgetFfmpegMessage(); // what FFmpeg said before belongs to an earlier conversion
}

std::string LibraryState::FailureText()
{
    std::lock_guard<std::mutex> hold(failureLock);
    return failureText;
}

} // namespace sonomill
