#include "api/TemporaryFile.h"

#include "core/PathFacts.h"

namespace sonomill {

namespace {

// Rounds of create-or-remove before giving up: each round either creates the
// file or removes one that no conversion holds, so more than a few means
// another party keeps planting files there.
constexpr int kAttempts = 16;

} // namespace

TemporaryFile::Claim TemporaryFile::Take(const DualString& at)
{
    path = at;
    file.reset();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto created = std::make_unique<FileHandle>(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
        if (created->IsOpen()) {
            // Someone who took it for a stale file holds it: that one converts.
            // A file system without advisory locks (some network and FUSE
            // mounts) refuses the lock otherwise: the exclusive create alone
            // then makes the file ours, as the path check below confirms.
            if (!created->TryLockExclusive() && GetLastError() == ERROR_LOCK_VIOLATION)
                return Claim::Busy;
            if (created->IsAt(path)) {
                file = std::move(created);
                return Claim::Owned;
            }
            continue; // removed as stale before the lock was taken
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return Claim::Failed;
        // Something is there. A symbolic link is never a conversion's file.
        if (PathFacts::IsSymbolicLink(path)) {
            PathFacts::Delete(path);
            continue;
        }
        // Opened for writing (an exclusive lock needs it), never written.
        FileHandle existing(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        if (!existing.IsOpen()) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                continue;
            return Claim::Failed; // a directory, or unreadable
        }
        if (!existing.TryLockExclusive())
            return GetLastError() == ERROR_LOCK_VIOLATION ? Claim::Busy : Claim::Failed;
        // Unlocked: stale. Removed only while it is ours and still at the path.
        if (existing.IsAt(path))
            PathFacts::Delete(path);
    }
    return Claim::Failed;
}

bool TemporaryFile::StillInPlace() const { return file && file->IsAt(path); }
bool TemporaryFile::UnwrittenInPlace() const { return StillInPlace() && file->Size() == 0; }

} // namespace sonomill
