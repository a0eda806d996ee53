#include <gtest/gtest.h>

#include <cstdint>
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

// The storage starts on a page, also after growing (which moves the valid
// bytes): two buffers a stage copies between must not meet at an offset that
// makes memcpy slow (a few bytes apart modulo 4096).
TEST(StreamBuffer, StorageStartsOnAPageAndKeepsItsBytesWhenItGrows)
{
    StreamBuffer b;
    std::memcpy(b.Reserve(3), "abc", 3);
    b.Commit(3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % 4096, 0u);
    for (uint32_t more : {40960u, 1u, 300000u}) {
        b.Reserve(b.Capacity() - b.Length() + more);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % 4096, 0u) << more;
        EXPECT_EQ(b.Length(), 3u);
        EXPECT_EQ(std::memcmp(b.Data(), "abc", 3), 0) << more;
    }
}

} // namespace
