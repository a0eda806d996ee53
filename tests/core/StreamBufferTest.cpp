#include <gtest/gtest.h>

#include <cstring>

#include "core/StreamBuffer.h"

using sonomill::StreamBuffer;

namespace {

TEST(StreamBuffer, GrowsByExactlyWhatIsMissingAndNeverShrinks)
{
    StreamBuffer b;
    EXPECT_EQ(b.Data(), nullptr);
    std::memcpy(b.Reserve(10), "0123456789", 10);
    b.Commit(10);
    EXPECT_EQ(b.Capacity(), 10u);
    b.Reserve(5); // 0 free: grows by 5
    EXPECT_EQ(b.Capacity(), 15u);
    b.Consume(4);
    EXPECT_EQ(b.Length(), 6u);
    EXPECT_EQ(std::memcmp(b.Data(), "456789", 6), 0);
    b.Reserve(9); // 9 free: no growth
    EXPECT_EQ(b.Capacity(), 15u);
    b.Consume(6);
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Capacity(), 15u);
}

} // namespace
