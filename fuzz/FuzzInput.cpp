/*
 * Keeps one memfd per process and hands out names for it: its /proc path, or a symlink with an
 * extension. The link and the output directory share a working directory made on first need.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzzing {

FuzzInput& FuzzInput::Instance()
{
    static FuzzInput input;
    return input;
}

FuzzInput::FuzzInput()
{
    fd = ::memfd_create("sonomill-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    fdPath = "/proc/self/fd/" + std::to_string(fd);
}

FuzzInput::~FuzzInput()
{
    // Empty if no call needed a directory; the error_code overload reports a filesystem error
    // instead of throwing from the destructor.
    if (!work.empty()) {
        std::error_code error;
        std::filesystem::remove_all(work, error);
    }
    ::close(fd);
}

std::string FuzzInput::Write(const uint8_t* data, size_t size)
{
    // Truncating first drops the old bytes; pwrite leaves no offset behind.
    if (::ftruncate(fd, 0) != 0)
        std::abort();
    // pwrite may take fewer bytes than asked, so each round resumes at done.
    for (size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    return fdPath;
}

std::string FuzzInput::WriteNamed(const uint8_t* data, size_t size, const std::string& extension)
{
    Write(data, size);
    std::string link = WorkDirectory() + "/input" + extension;
    // The link holds the path, not the bytes, so one made for an earlier input still serves.
    if (::access(link.c_str(), F_OK) != 0 && ::symlink(fdPath.c_str(), link.c_str()) != 0)
        std::abort();
    return link;
}

std::string FuzzInput::OutputDirectory()
{
    std::string path = WorkDirectory() + "/out";
    std::error_code error;
    std::filesystem::remove_all(path, error);
    std::filesystem::create_directories(path + "/data", error);
    ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    return path;
}

const std::string& FuzzInput::WorkDirectory()
{
    if (work.empty()) {
        const char* base = std::getenv("SONOMILL_FUZZ_WORK");
        std::string pattern = std::string(base && *base ? base : "/dev/shm") + "/sonomill-fuzz-XXXXXX";
        // mkdtemp makes just the last component, so the parent, such as /dev/shm, must exist
        // first.
        std::filesystem::create_directories(pattern.substr(0, pattern.rfind('/')));
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        work = pattern;
    }
    return work;
}

} // namespace fuzzing
