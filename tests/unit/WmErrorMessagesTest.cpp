// The Windows Media status texts shown when setting up the writer fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/WmErrorMessages.h"
#include "ui/UserInterface.h"

using namespace sonomill;

namespace {

struct Shown {
    std::string caption;
    std::string text;
};

class WmErrorMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageBoxHook([this](const std::string& caption, const std::string& text) {
            shown.push_back({caption, text});
        });
    }
    void TearDown() override { SetMessageBoxHook({}); }
    std::vector<Shown> shown;
};

TEST_F(WmErrorMessages, ShowsOneBoxWithTheTextForTheCode)
{
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0xC00D0BC2, "The requested audio codec is not installed on this system"},
        {0x000D0000, "The requested operation is pending completion"}, // success codes are shown too
        {0xC00D0011, "Index %1 is invalid"},                           // the insert stays as it is
        {0xC00D0BBA, "An unexpected error occured with the MSAudio codec"},
        {0xC00D0BC0, "The license is to open this content has expired"},
        {0x800D0004, "The maximum bandwidth value specified is less than the maximum filebitrate"},
        {0xC00D003D, "The specified archive could not be opened"},
        {0x80004005, "Unspecified error"},          // not in the table: the system's text
        {0xC00D002B, "Unknown error 0xC00D002B"},   // a gap in the table the system knows nothing of
        {0x80001234, "Unknown error 0x80001234"},
    };
    for (const auto& c : cases) {
        shown.clear();
        EXPECT_EQ(ShowWmError(static_cast<HRESULT>(c.code)), IDOK);
        ASSERT_EQ(shown.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(shown[0].caption, "Internal error");
        EXPECT_EQ(shown[0].text, c.text) << std::hex << c.code;
    }
}

TEST_F(WmErrorMessages, TableHoldsOnlyFacilityThirteenCodes)
{
    EXPECT_EQ(FindWmErrorText(static_cast<HRESULT>(0x80004005)), nullptr);
    EXPECT_EQ(FindWmErrorText(static_cast<HRESULT>(0xC00D0030)), nullptr);
    EXPECT_EQ(FindWmErrorText(static_cast<HRESULT>(0xC00D0BCA)), nullptr);
    EXPECT_STREQ(FindWmErrorText(static_cast<HRESULT>(0x000D0BC9)),
                 "The requested operation has caused the source to degrade codec quality");
    EXPECT_TRUE(shown.empty()); // looking up shows nothing
}

} // namespace
