#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fuzzing {

namespace {

const std::string& Root()
{
    static const std::string root = [] {
        char pattern[] = "/tmp/sonomill-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return root;
}

} // namespace

std::string WriteInput(const uint8_t* data, size_t size, const std::string& extension)
{
    std::string path = Root() + "/input" + extension;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        if (size)
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

std::string OutputDirectory()
{
    std::string path = Root() + "/out";
    std::error_code error;
    std::filesystem::remove_all(path, error);
    std::filesystem::create_directories(path + "/data", error);
    ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    return path;
}

} // namespace fuzzing
