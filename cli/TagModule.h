// The tag module (sonomill-tags.so, built from tags/), which alone links
// TagLib: loaded from the command's module directory on first need and kept.
#pragma once

#include <string>

#include "tags/TagModuleInterface.h"

namespace cli {

class TagModule {
public:
    decltype(&sonomill_tags_read) read = nullptr;
    decltype(&sonomill_tags_write) write = nullptr;
    decltype(&sonomill_tags_free) free = nullptr;

    // The module, loaded on the first call; nullptr when it cannot be.
    static const TagModule* Get();
    // Why it could not be loaded, once Get has given nullptr.
    static const std::string& Failure();
};

} // namespace cli
