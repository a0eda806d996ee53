/*
 * Lends a Tags to C code as pointers into its own strings, and builds an owning Tags back from
 * such a struct.
 */
#include "TagView.h"

namespace cli {

TagView::TagView(const TagCopier::Tags& tags, void* owner)
{
    for (const auto& [name, value] : tags.fields)
        fields.push_back({name.c_str(), value.data(), value.size()});
    // Taken after the loop, since push_back may move the array.
    view.fields = fields.data();
    view.fieldCount = fields.size();
    view.picture = tags.picture.data();
    view.pictureSize = tags.picture.size();
    view.pictureMime = tags.pictureMime.c_str();
    view.pictureDescription = tags.pictureDescription.c_str();
    view.owner = owner;
}

TagCopier::Tags TagView::Copy(const SonomillTags& tags)
{
    TagCopier::Tags copy;
    for (size_t i = 0; i < tags.fieldCount; ++i)
        copy.fields.emplace_back(tags.fields[i].name, std::string(tags.fields[i].value, tags.fields[i].valueSize));
    if (tags.pictureSize != 0)
        copy.picture.assign(tags.picture, tags.pictureSize);
    // A null pointer becomes empty text, since std::string cannot be built from one.
    copy.pictureMime = tags.pictureMime ? tags.pictureMime : "";
    copy.pictureDescription = tags.pictureDescription ? tags.pictureDescription : "";
    return copy;
}

} // namespace cli
