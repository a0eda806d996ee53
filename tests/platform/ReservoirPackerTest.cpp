// The threaded MP3 stream's packer on frames made up here: where main data
// lands, when main_data_begin (and the CRC) is rewritten at a seam, and when
// a seam must be refused because moved main data would not settle.
#include <gtest/gtest.h>

#include "EncodedFrame.h"
#include "LameEncLibrary.h"
#include "Layer3Frame.h"
#include "ReservoirPacker.h"

#include <cstdint>
#include <vector>

namespace {

using lame_enc::EncodedFrame;
using lame_enc::Layer3Frame;
using lame_enc::ReservoirPacker;
using lame_enc_test::FrameCrc;

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo, no padding: 417
// bytes, 36 of them header and side information (38 with a CRC).
constexpr size_t kFrameBytes = 417;

EncodedFrame MakeFrame(size_t mainDataBegin, size_t mainDataBytes, uint8_t fill, bool crc = false)
{
    EncodedFrame frame;
    frame.head = {0xFF, static_cast<uint8_t>(crc ? 0xFA : 0xFB), 0x90, 0x40};
    if (crc)
        frame.head.insert(frame.head.end(), {0, 0});
    frame.head.resize(frame.head.size() + 32, 0);
    frame.head.back() = 0x5A; // some side information besides main_data_begin
    Layer3Frame::SetMainDataBegin(frame.head.data(), mainDataBegin);
    frame.bodyBytes = kFrameBytes - frame.head.size();
    frame.mainDataBegin = mainDataBegin;
    frame.mainData.assign(mainDataBytes, fill);
    return frame;
}

size_t MainDataBegin(const uint8_t* frame)
{
    const uint8_t* side = frame + ((frame[1] & 1) ? 4 : 6);
    return (size_t{side[0]} << 1) | (side[1] >> 7);
}

// The stream's bodies one after another, and each frame's body start in it.
std::vector<uint8_t> Bodies(const std::vector<uint8_t>& stream, std::vector<size_t>* starts)
{
    std::vector<uint8_t> bodies;
    for (size_t at = 0; at + kFrameBytes <= stream.size(); at += kFrameBytes) {
        const size_t head = (stream[at + 1] & 1) ? 36 : 38;
        starts->push_back(bodies.size());
        bodies.insert(bodies.end(), stream.begin() + static_cast<long>(at + head),
                      stream.begin() + static_cast<long>(at + kFrameBytes));
    }
    return bodies;
}

TEST(ReservoirPacker, MainDataGoesWhereItsFrameSaysOrRightBehindTheDataBeforeIt)
{
    ReservoirPacker packer;
    // One encoder's run: 81 bytes left free after the first frame, which the
    // second one's main data starts in.
    const std::vector<EncodedFrame> run = {MakeFrame(0, 300, 1), MakeFrame(81, 400, 2)};
    for (const EncodedFrame& frame : run)
        ASSERT_TRUE(packer.Append(frame));
    // The next encoder's first frame points 200 bytes back, where only 62
    // are free: its data moves up behind the second frame's and still ends
    // in its own body; the frame after it goes where it says.
    const std::vector<EncodedFrame> next = {MakeFrame(200, 250, 3), MakeFrame(150, 100, 4)};
    auto at = [&](size_t i) -> const EncodedFrame& { return next[i]; };
    ASSERT_TRUE(packer.Fits(at, next.size(), 0));
    for (const EncodedFrame& frame : next)
        ASSERT_TRUE(packer.Append(frame));
    std::vector<uint8_t> stream;
    packer.TakeAll(&stream);
    ASSERT_EQ(stream.size(), 4 * kFrameBytes);
    EXPECT_EQ(packer.FramesTaken(), 4u);

    std::vector<size_t> starts;
    std::vector<uint8_t> bodies = Bodies(stream, &starts);
    const size_t expectedBegin[] = {0, 81, 62, 150};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const uint8_t* frame = stream.data() + i * kFrameBytes;
        EXPECT_EQ(MainDataBegin(frame), expectedBegin[i]);
        EXPECT_EQ(frame[35], 0x5A); // the rest of the side information as it was
        const EncodedFrame& source = i < 2 ? run[i] : next[i - 2];
        const size_t start = starts[i] - expectedBegin[i];
        ASSERT_LE(start + source.mainData.size(), bodies.size());
        EXPECT_TRUE(std::equal(source.mainData.begin(), source.mainData.end(), bodies.begin() + static_cast<long>(start)));
    }
}

TEST(ReservoirPacker, SeamsWhoseMovedDataWouldNotSettleOrFitAreRefused)
{
    struct Case {
        const char* name;
        std::vector<EncodedFrame> next;
        bool fits;
    };
    // After a frame that fills its body, no byte is free.
    const Case cases[] = {
        {"settles at its second frame", {MakeFrame(100, 300, 1), MakeFrame(50, 200, 2)}, true},
        // Every frame fills its body: the 100 bytes never catch up.
        {"still moved at the last frame", {MakeFrame(100, 381, 1), MakeFrame(100, 381, 2)}, false},
        {"longer than its body once moved", {MakeFrame(100, 382, 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReservoirPacker packer;
        ASSERT_TRUE(packer.Append(MakeFrame(0, 381, 9)));
        auto at = [&](size_t i) -> const EncodedFrame& { return c.next[i]; };
        EXPECT_EQ(packer.Fits(at, c.next.size(), 0), c.fits);
        // Left to the caller's check: a frame that overflows is not appended.
        EXPECT_EQ(packer.Append(c.next[0]), c.next[0].mainData.size() <= c.next[0].bodyBytes);
    }
}

TEST(ReservoirPacker, ARewrittenFrameGetsItsCrcAnew)
{
    ReservoirPacker packer;
    ASSERT_TRUE(packer.Append(MakeFrame(0, 379, 1, true)));
    EncodedFrame moved = MakeFrame(120, 200, 2, true);
    ASSERT_EQ(FrameCrc(moved.head.data(), 32), (moved.head[4] << 8) | moved.head[5]);
    ASSERT_TRUE(packer.Append(moved));
    std::vector<uint8_t> stream;
    packer.TakeAll(&stream);
    ASSERT_EQ(stream.size(), 2 * kFrameBytes);
    const uint8_t* second = stream.data() + kFrameBytes;
    EXPECT_EQ(MainDataBegin(second), 0u);
    EXPECT_EQ(FrameCrc(second, 32), (second[4] << 8) | second[5]);
}

} // namespace
