/*
 * Sorts a command's words in one pass into option values and positional arguments, then hands them
 * out as text or range-checked numbers. The constructor checks the syntax and throws at the first
 * bad word, so the lookups only read. Short names become long ones before the value is stored, so
 * both spellings share one entry and the last one given wins.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

namespace cli {

CommandLine::CommandLine(const std::vector<std::string>& words, const std::set<std::string>& valued,
                         const std::set<std::string>& flags, const std::map<std::string, std::string>& shortNames)
{
    bool onlyPositional = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is positional too, and after "--" so is a word with a leading dash.
        if (onlyPositional || word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name;
        std::optional<std::string> value;
        if (word.rfind("--", 0) == 0) {
            name = word.substr(2);
            auto equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
        } else {
            auto found = shortNames.find(word.substr(1, 1));
            if (found == shortNames.end())
                throw UsageError{"unknown option " + word};
            name = found->second;
            // "-j4" gives the value "4"; flags cannot be bundled, since "-qh" is q with the value
            // "h", which a flag refuses.
            if (word.size() > 2)
                value = word.substr(2);
        }
        if (valued.count(name)) {
            if (!value) {
                if (i + 1 >= words.size())
                    throw UsageError{"option --" + name + " needs a value"};
                // The next word is taken whatever it looks like, even "--" or another option's
                // name.
                value = words[++i];
            }
            values[name] = *value;
        } else if (flags.count(name)) {
            if (value)
                throw UsageError{"option --" + name + " takes no value"};
            values[name] = "";
        } else {
            throw UsageError{"unknown option " + word};
        }
    }
}

std::optional<std::string> CommandLine::Text(const std::string& name) const
{
    auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

std::optional<long> CommandLine::Number(const std::string& name, long low, long high) const
{
    auto text = Text(name);
    if (!text)
        return std::nullopt;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw UsageError{"--" + name + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + *text + "'"};
    return value;
}

} // namespace cli
