/*
 * Builds a shell command line by quoting words one at a time and joining them.
 */
#include "ShellWords.h"

namespace cli {

std::string ShellWords::Quote(const std::string& word)
{
    std::string quoted = "'";
    // Turns it's into 'it'\''s': close, escaped quote, reopen.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ShellWords::Line(const std::vector<std::string>& words)
{
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + Quote(word);
    return line;
}

} // namespace cli
