// Fuzz inputs reach the readers as files: each input is written to a file of
// its own (in a private directory under /tmp) with the given extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Writes the bytes and returns the file's path.
std::string WriteInput(const uint8_t* data, size_t size, const std::string& extension);
// A fresh directory for outputs, emptied on each call.
std::string OutputDirectory();

} // namespace fuzzing
