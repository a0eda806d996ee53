// One of N shares of a batch, chosen by path, so that N machines (or the
// tasks of a job array) given the same arguments convert every file exactly
// once between them without talking to each other.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

class BatchShard {
public:
    // All files: the share 1 of 1.
    BatchShard() = default;
    // "K/N" with 1 <= K <= N; UsageError otherwise.
    static BatchShard Parse(const std::string& text);

    // Whether the file whose output lies at `relativeOutput` (its path under
    // OUTDIR) is in this share: the FNV-1a hash of that path's bytes, mod N,
    // is K - 1. The output's path rather than the source's keeps sources
    // that would write one output in one share.
    bool Holds(const std::string& relativeOutput) const;

private:
    uint64_t index = 0; // K - 1
    uint64_t count = 1; // N
};

} // namespace cli
