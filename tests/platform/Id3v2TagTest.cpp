// The one ID3v2 length rule the MP3 and Ogg readers and the VBR tag writer
// share: the footer counts when the flags say so, and a size byte with its
// top bit set means there is no tag.
#include <gtest/gtest.h>

#include <vector>

#include "common/Id3v2Tag.h"

namespace {

struct Id3Case {
    const char* name;
    std::vector<uint8_t> header;
    uint32_t expected;
};

class Id3v2TagSize : public ::testing::TestWithParam<Id3Case> {};

TEST_P(Id3v2TagSize, FromTheHeader)
{
    const auto& c = GetParam();
    EXPECT_EQ(id3v2::TagSize(c.header.data(), static_cast<uint32_t>(c.header.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Id3v2TagSize,
    ::testing::Values(
        // size 0x00 0x00 0x02 0x01 is 2 * 128 + 1 = 257 bytes of body
        Id3Case{"Synchsafe", {'I', 'D', '3', 4, 0, 0x00, 0x00, 0x00, 0x02, 0x01}, 10 + 257},
        Id3Case{"FooterFlagAddsTen", {'I', 'D', '3', 4, 0, 0x10, 0x00, 0x00, 0x02, 0x01}, 10 + 257 + 10},
        Id3Case{"OtherFlagsAddNothing", {'I', 'D', '3', 3, 0, 0xE0, 0x00, 0x00, 0x02, 0x01}, 10 + 257},
        Id3Case{"LargestSize", {'I', 'D', '3', 4, 0, 0x00, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
        Id3Case{"EmptyBody", {'I', 'D', '3', 3, 0, 0x00, 0x00, 0x00, 0x00, 0x00}, 10},
        Id3Case{"TopBitInFirstSizeByteIsNoTag", {'I', 'D', '3', 4, 0, 0x00, 0x80, 0x00, 0x00, 0x00}, 0},
        Id3Case{"TopBitInLastSizeByteIsNoTag", {'I', 'D', '3', 4, 0, 0x10, 0x00, 0x00, 0x00, 0x80}, 0},
        Id3Case{"FfMajorVersionIsNoTag", {'I', 'D', '3', 0xFF, 0, 0x00, 0x00, 0x00, 0x02, 0x01}, 0},
        Id3Case{"FfRevisionIsNoTag", {'I', 'D', '3', 4, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x01}, 0},
        Id3Case{"OtherMagicIsNoTag", {'I', 'D', '2', 4, 0, 0x00, 0x00, 0x00, 0x02, 0x01}, 0},
        Id3Case{"ShortHeaderIsNoTag", {'I', 'D', '3', 4, 0, 0x00, 0x00, 0x00, 0x02}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
