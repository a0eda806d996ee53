// Command lines for a POSIX shell: every word single-quoted, so that any
// bytes (spaces, quotes, newlines, names that are not UTF-8) pass through.
#pragma once

#include <string>
#include <vector>

namespace cli {

class ShellWords {
public:
    // 'word', with each ' written as '\''.
    static std::string Quote(const std::string& word);
    // The words quoted and joined by spaces.
    static std::string Line(const std::vector<std::string>& words);
};

} // namespace cli
