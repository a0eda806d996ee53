// `sonomill batch --print-jobs`: the batch's conversions as shell commands,
// one per file, for GNU parallel or a job array to run elsewhere.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "BatchCommand.h"

namespace cli {

class JobList {
public:
    // One command for each item to convert, ending in '\n' (or NUL when
    // `nulSeparated`):
    //   mkdir -p -- 'DIR' && 'SONOMILL' convert OPTIONS -- 'SRC' 'DST'
    // with absolute paths, so that it runs from any directory. `options` are
    // the convert options carried from the batch. Failed items are listed on
    // stderr (skipped ones too unless `quiet`); returns 1 if any failed.
    static int Print(const std::vector<BatchCommand::Item>& items, const std::vector<std::string>& options,
                     bool nulSeparated, bool quiet, std::FILE* out);
    // The command that converts one item.
    static std::string Command(const BatchCommand::Item& item, const std::vector<std::string>& options);
};

} // namespace cli
