// The words of one command: options ("--name value", "--name=value", "-x
// value", flags) and positional arguments, checked against what the command
// accepts.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

// A usage error: the command prints it with a hint to --help and exits 2.
struct UsageError {
    std::string message;
};

class CommandLine {
public:
    // `valued` are the options that take a value, `flags` those that do not;
    // short names map to long ones ("j" -> "jobs"). Throws UsageError for an
    // unknown option or a missing value.
    CommandLine(const std::vector<std::string>& words, const std::set<std::string>& valued,
                const std::set<std::string>& flags, const std::map<std::string, std::string>& shortNames = {});

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::optional<std::string> Text(const std::string& name) const;
    // The value as a whole number within [low, high]; UsageError otherwise.
    std::optional<long> Number(const std::string& name, long low, long high) const;
    const std::vector<std::string>& Positional() const { return positional; }

private:
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
};

} // namespace cli
