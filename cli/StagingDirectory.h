// A private directory beside a destination, where one conversion writes.
// The library writes every output through one temporary file in the
// destination's directory, so conversions whose outputs share a directory
// (batch's workers, several `sonomill convert` at once) each convert into a
// directory of their own; the finished file is then renamed into place (same
// file system, so the old destination stays until then).
#pragma once

#include <filesystem>
#include <string>

namespace cli {

class StagingDirectory {
public:
    // Creates ".sonomill-<tag>-<pid>-XXXXXX" in the destination's directory
    // (which must exist); Created() tells whether it could.
    StagingDirectory(const std::string& destination, const std::string& tag);
    // Removes the directory with whatever is still in it.
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    bool Created() const { return !path.empty(); }
    // Why it could not be created.
    const std::string& Failure() const { return failure; }
    // Where the conversion writes: the destination's name inside the directory.
    const std::filesystem::path& Staged() const { return staged; }

    // Moves the staged output (if there is one) onto the destination and
    // removes the directory; "" or why the output could not be moved.
    std::string Unstage();
    // Removes the directory and what it holds; also from a thread other than
    // the converting one, while the library may still create files in it.
    void Remove();
    // `text` with the paths of files in the directory (the staged output, the
    // library's temporary file) replaced by the destination, for messages.
    std::string Unstaged(std::string text) const;

private:
    std::string destination;
    std::filesystem::path path;
    std::filesystem::path staged;
    std::string failure;
};

} // namespace cli
