// The module's three exports, over TagReader and TagWriter. Nothing is
// thrown across them: TagLib's or the allocator's exceptions become -1.
#include <memory>

#include "TagModuleInterface.h"
#include "TagReader.h"
#include "TagView.h"
#include "TagWriter.h"

namespace {

// Tags read, with the C view of them that the caller holds.
struct ReadTags {
    cli::TagCopier::Tags tags;
    std::unique_ptr<cli::TagView> view;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int sonomill_tags_read(const char* path, int sourceType,
                                                                         SonomillTags** tags)
{
    *tags = nullptr;
    try {
        auto read = std::make_unique<ReadTags>();
        if (!cli::TagReader::Read(path, sourceType, read->tags))
            return -1;
        read->view = std::make_unique<cli::TagView>(read->tags, read.get());
        *tags = read->view->C();
        read.release(); // until sonomill_tags_free
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) int sonomill_tags_write(const char* path, unsigned formatTag,
                                                                          const SonomillTags* tags)
{
    try {
        return cli::TagWriter::Write(path, formatTag, cli::TagView::Copy(*tags)) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) void sonomill_tags_free(SonomillTags* tags)
{
    if (tags)
        delete static_cast<ReadTags*>(tags->owner);
}
