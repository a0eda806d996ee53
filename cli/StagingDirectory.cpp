#include "StagingDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fs = std::filesystem;

namespace cli {

StagingDirectory::StagingDirectory(const std::string& destinationPath, const std::string& tag)
    : destination(destinationPath)
{
    fs::path parent = fs::path(destination).parent_path();
    std::string pattern =
        (parent / (".sonomill-" + tag + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        failure = "cannot create a directory in " + (parent.empty() ? std::string(".") : parent.string()) + ": " +
                  std::strerror(errno);
        return;
    }
    path = pattern;
    staged = path / fs::path(destination).filename();
}

StagingDirectory::~StagingDirectory() { Remove(); }

std::string StagingDirectory::Unstage()
{
    std::error_code error;
    std::string problem;
    if (Created() && fs::exists(fs::symlink_status(staged, error))) {
        fs::rename(staged, destination, error);
        if (error)
            problem = "cannot move the output into place: " + error.message();
    }
    Remove();
    return problem;
}

void StagingDirectory::Remove()
{
    if (!Created())
        return;
    // The library may create a file in it meanwhile: a few rounds until the
    // directory is gone.
    std::error_code error;
    for (int round = 0; round < 8 && fs::exists(fs::symlink_status(path, error)); ++round)
        fs::remove_all(path, error);
}

std::string StagingDirectory::Unstaged(std::string text) const
{
    // Any file in the directory: the staged output, or the temporary file the
    // library writes it through. The name ends where the message goes on.
    const std::string from = path.string() + "/";
    if (!Created())
        return text;
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += destination.size()) {
        size_t end = text.find_first_of(" :()\n", at + from.size());
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, destination);
    }
    return text;
}

} // namespace cli
