// A shared library the command loads at run time and keeps for the rest of
// the process: its symbols resolved at once and kept to itself
// (RTLD_NOW | RTLD_LOCAL).
#pragma once

#include <string>

namespace cli {

class SharedLibrary {
public:
    // `name` as dlopen takes it: a path, or a soname looked up as the
    // dynamic loader does.
    explicit SharedLibrary(const std::string& name);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Loaded() const { return handle != nullptr; }
    // Sets `function` to the library's `name`; false (and the reason in
    // Failure) when it has none.
    template <typename Function>
    bool Find(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(Address(name));
        return function != nullptr;
    }
    // dlerror's text for the load or look-up that failed.
    const std::string& Failure() const { return failure; }

private:
    void* Address(const char* name);

    void* handle = nullptr;
    std::string failure;
};

} // namespace cli
