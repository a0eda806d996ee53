// The temporary output file of a conversion, claimed for the length of the
// call: created exclusively (never through a link) and held under an
// advisory lock, so that a conversion in another process that would write
// the same file finds it busy and touches nothing. A left-over file that no
// conversion holds is removed first.
//
// The claim locks before it trusts: a file is owned only once it is locked
// and the path still names it, so that two processes never both believe they
// own it (one removing a stale file while the other creates its own).
#pragma once

#include <memory>

#include "core/DualString.h"
#include "core/FileHandle.h"

namespace sonomill {

class TemporaryFile {
public:
    enum class Claim { Owned, Busy, Failed };

    // Claims `path`; the stages then open it by name (CREATE_ALWAYS keeps the
    // claimed file, since it has one name).
    Claim Take(const DualString& path);
    // Whether the path still names the claimed file (nothing has replaced it).
    bool StillInPlace() const;
    // Whether the claimed file is still in place and holds nothing (no stage
    // wrote to it).
    bool UnwrittenInPlace() const;
    // Drops the lock and the handle; the file itself stays where it is.
    void Release() { file.reset(); }

private:
    DualString path;
    std::unique_ptr<FileHandle> file;
};

} // namespace sonomill
