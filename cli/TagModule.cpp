#include "TagModule.h"

#include "Preflight.h"
#include "SharedLibrary.h"

namespace cli {

namespace {

// Loaded once, for the rest of the process.
struct Loaded {
    // Beside the library's own modules, never in --encoder-dir: that is the
    // MP3 encoder's, and may be any folder. SONOMILL_TAG_MODULE is the
    // module target's file name.
    SharedLibrary library{Preflight::ModuleDirectory() + SONOMILL_TAG_MODULE};
    TagModule module;
    bool found = library.Find("sonomill_tags_read", module.read) && library.Find("sonomill_tags_write", module.write) &&
                 library.Find("sonomill_tags_free", module.free);
};

Loaded& Once()
{
    static Loaded loaded;
    return loaded;
}

} // namespace

const TagModule* TagModule::Get()
{
    return Once().found ? &Once().module : nullptr;
}

const std::string& TagModule::Failure()
{
    return Once().library.Failure();
}

} // namespace cli
