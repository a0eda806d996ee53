// Fuzz inputs reach the readers as files. The bytes go into one in-memory
// file (memfd) per process, rewritten for each input, so that no input costs
// a file creation on disk; readers open it again by its /proc/self/fd path.
// Targets that need a file name with an extension, or a directory to write
// into, get a private working directory: under $SONOMILL_FUZZ_WORK when set
// (fuzz/run points it at a directory it removes afterwards), else under
// /dev/shm. The process removes its directory when it exits normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

class FuzzInput {
public:
    // The process's one input file.
    static FuzzInput& Instance();

    // Replaces the file's contents with the bytes and returns a path that
    // opens it (/proc/self/fd/N).
    std::string Write(const uint8_t* data, size_t size);
    // As Write, returning a path that ends in `extension` (a link to the
    // in-memory file, in the working directory).
    std::string WriteNamed(const uint8_t* data, size_t size, const std::string& extension);
    // A fresh directory for outputs, emptied on each call; XDG_DATA_HOME
    // points inside it so that the Trash stays there too.
    std::string OutputDirectory();

    FuzzInput(const FuzzInput&) = delete;
    FuzzInput& operator=(const FuzzInput&) = delete;

private:
    FuzzInput();
    ~FuzzInput();
    const std::string& WorkDirectory();

    int fd = -1;
    std::string fdPath;
    std::string work;
};

} // namespace fuzzing
