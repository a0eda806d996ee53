// File names reach the command as bytes, the library takes UTF-16. A byte
// that is not part of valid UTF-8 goes as U+DC00 + byte, the library's rule
// for such names, so that the library opens and writes exactly those bytes.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

class PathText {
public:
    // The UTF-16 form of a name, for the library.
    static std::u16string Wide(const std::string& bytes);
    // A JSON string (quotes included) holding the text: valid UTF-8 as it
    // is, every other byte as U+FFFD, so that strict parsers take it.
    static std::string Json(const std::string& bytes);

private:
    // The length of the valid UTF-8 sequence at `at` and its value; 0 when
    // none starts there.
    static size_t Sequence(const std::string& bytes, size_t at, char32_t& value);
};

} // namespace cli
