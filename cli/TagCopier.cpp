/*
 * Carries tags between files and Tags through the tag module's C functions. Read copies what the
 * module returns; Write passes it a view of the tags. Empty tags, or a WAV without tag chunks,
 * finish before the module is asked for.
 */
#include "TagCopier.h"

#include "RiffTagChunks.h"
#include "TagModule.h"
#include "sonomill.h"
#include "tags/TagView.h"

namespace cli {

std::string TagCopier::Tags::Names() const
{
    std::string names;
    for (const auto& field : fields)
        names += (names.empty() ? "" : ", ") + field.first;
    if (!picture.empty())
        names += names.empty() ? "picture" : ", picture";
    return names;
}

bool TagCopier::Read(const std::string& path, int sourceType, Tags& tags)
{
    // Cleared first, so a false return leaves no old tags behind.
    tags = Tags{};
    if (sourceType == SONOMILL_SOURCE_WAV && !RiffTagChunks::MayHoldTags(path))
        return true;
    const TagModule* module = TagModule::Get();
    SonomillTags* read = nullptr;
    if (!module || module->read(path.c_str(), sourceType, &read) != 0)
        return false;
    // Copied before free, which deletes the module's storage behind read.
    tags = TagView::Copy(*read);
    module->free(read);
    return true;
}

std::string TagCopier::ReadFailure()
{
    if (TagModule::Get())
        return "TagLib cannot read them";
    return "the tag module cannot be loaded: " + TagModule::Failure();
}

bool TagCopier::Write(const std::string& path, Kind kind, const Tags& tags)
{
    if (tags.Empty())
        return true;
    const TagModule* module = TagModule::Get();
    TagView view(tags);
    return module && module->write(path.c_str(), KindTag(kind), view.C()) == 0;
}

} // namespace cli
