// sonomill batch -o OUTDIR --to KIND [-j N] [options] SRC...
// Converts files and directory trees, mirroring the tree under OUTDIR, with
// N worker processes (each runs one `sonomill convert`, as the library does
// one conversion per process).
#pragma once

#include <string>
#include <vector>

namespace cli {

class BatchCommand {
public:
    // 0 when nothing failed, 1 when a file failed, 2 usage, 130 interrupted.
    static int Run(const std::vector<std::string>& words);
    static std::string Help();

    struct Item {
        std::string source;
        std::string destination; // "" for a directory that could not be read
        std::string skipReason; // not converted, and rightly so
        std::string failure;    // why it failed
    };
    // The work for the sources: every supported file, directories recursively
    // (OUTDIR excluded), in a stable order, with their destinations under
    // `outputDirectory`; a named file that does not exist, and a directory
    // that cannot be read (listed after its tree's files), have failed.
    static std::vector<Item> Plan(const std::vector<std::string>& sources, const std::string& outputDirectory,
                                  const std::string& extension, bool overwrite);
};

} // namespace cli
