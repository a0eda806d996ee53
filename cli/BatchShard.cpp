/*
 * Reads a K/N share and tells by a hash of the output path whether a file belongs to it, keeping K
 * zero-based to match a remainder.
 */
#include "BatchShard.h"

#include "CommandLine.h"

namespace cli {

namespace {

// A whole number in [1, max], or 0.
uint64_t Count(const std::string& text, uint64_t max)
{
    // Six digits at most keep std::stoull from overflowing, and the digit test refuses the signs
    // and spaces it would accept.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    uint64_t value = std::stoull(text);
    return value >= 1 && value <= max ? value : 0;
}

} // namespace

BatchShard BatchShard::Parse(const std::string& text)
{
    auto slash = text.find('/');
    uint64_t n = slash == std::string::npos ? 0 : Count(text.substr(slash + 1), 100000);
    // N comes first because it bounds K: "3/2" gives n = 2, then Count("3", 2) = 0, a refusal.
    uint64_t k = n ? Count(text.substr(0, slash), n) : 0;
    if (!k)
        throw UsageError{"--shard takes K/N with 1 <= K <= N (N up to 100000), not '" + text + "'"};
    BatchShard shard;
    shard.index = k - 1;
    shard.count = n;
    return shard;
}

bool BatchShard::Holds(const std::string& relativeOutput) const
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a, 64 bits
    for (unsigned char byte : relativeOutput) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash % count == index;
}

} // namespace cli
