// TagCopier::Tags as the tag module's C struct, and back: built into both
// the command and the module, each on its own side of the interface.
#pragma once

#include <vector>

#include "../TagCopier.h"
#include "TagModuleInterface.h"

namespace cli {

class TagView {
public:
    // A view of `tags`, valid while both live; `owner` goes into the struct.
    explicit TagView(const TagCopier::Tags& tags, void* owner = nullptr);
    TagView(const TagView&) = delete;
    TagView& operator=(const TagView&) = delete;

    SonomillTags* C() { return &view; }
    static TagCopier::Tags Copy(const SonomillTags& tags);

private:
    std::vector<SonomillTagField> fields;
    SonomillTags view{};
};

} // namespace cli
