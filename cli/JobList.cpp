#include "JobList.h"

#include <filesystem>
#include <unistd.h>

#include "ShellWords.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// This command's own executable, so that the jobs run the same build.
std::string Self()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("sonomill") : self.string();
}

std::string Absolute(const std::string& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        return path;
    // Only "." goes: "link/../x" is not "x" when link is a symbolic link.
    fs::path kept;
    for (const auto& part : absolute)
        if (part != "." && !part.empty())
            kept /= part;
    return kept.string();
}

} // namespace

std::string JobList::Command(const BatchCommand::Item& item, const std::vector<std::string>& options)
{
    std::string destination = Absolute(item.destination);
    std::vector<std::string> convert = {Self(), "convert"};
    for (const auto& option : options) // the encoder directory, too, from anywhere
        convert.push_back(convert.back() == "--encoder-dir" ? Absolute(option) : option);
    convert.insert(convert.end(), {"--", Absolute(item.source), destination});
    return "mkdir -p -- " + ShellWords::Quote(fs::path(destination).parent_path().string()) + " && " +
           ShellWords::Line(convert);
}

int JobList::Print(const std::vector<BatchCommand::Item>& items, const std::vector<std::string>& options,
                   bool nulSeparated, bool quiet, std::FILE* out)
{
    bool failed = false;
    for (const auto& item : items) {
        if (!item.failure.empty()) {
            std::fprintf(stderr, "failed  %s: %s\n", item.source.c_str(), item.failure.c_str());
            failed = true;
        } else if (!item.skipReason.empty()) {
            if (!quiet)
                std::fprintf(stderr, "skipped %s: %s\n", item.source.c_str(), item.skipReason.c_str());
        } else {
            std::string line = Command(item, options);
            std::fwrite(line.data(), 1, line.size(), out);
            std::fputc(nulSeparated ? '\0' : '\n', out);
        }
    }
    return failed ? 1 : 0; // main flushes stdout and fails when it could not be written
}

} // namespace cli
