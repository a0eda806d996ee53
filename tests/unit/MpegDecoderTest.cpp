// The frame-at-a-time decoder over libmpg123's feed interface, against
// mpg123 decoding the same fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "decode/MpegDecoder.h"

namespace ts = testing_support;
using sonomill::MpegDecoder;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kArea = 8192;

// What one pass over a file gave: pcm is the output of all frames joined, while rate and channels
// are read once at the end and so describe the last format.
struct Decoded {
    Bytes pcm;
    std::vector<uint32_t> frameBytes; // written by each DECODE_OK
    int errors = 0;
    long rate = 0;
    int channels = 0;
};

// Feeds `file` in pieces of `piece` bytes through one reused buffer, and
// after each piece decodes until the decoder needs more.
Decoded DecodeInPieces(const Bytes& file, size_t piece)
{
    MpegDecoder decoder;
    EXPECT_TRUE(decoder.Ready());
    Decoded result;
    Bytes buffer(piece);
    std::vector<uint8_t> area(kArea);
    for (size_t at = 0; at < file.size(); at += piece) {
        size_t n = std::min(piece, file.size() - at);
        std::memcpy(buffer.data(), file.data() + at, n);
        const uint8_t* input = buffer.data();
        uint32_t length = static_cast<uint32_t>(n);
        for (int guard = 0; guard < 100000; ++guard) {
            // Starts non-zero so that the check for 0 below shows that Decode stored it.
            uint32_t written = 12345;
            auto status = decoder.Decode(input, length, area.data(), kArea, written);
            // The piece was queued: scribbling over it must not matter.
            std::memset(buffer.data(), 0xA5, n);
            // A piece is handed over once; further calls pass no input and drain the frames
            // already queued.
            input = nullptr;
            length = 0;
            if (status == MpegDecoder::DECODE_OK) {
                result.frameBytes.push_back(written);
                result.pcm.insert(result.pcm.end(), area.begin(), area.begin() + written);
                continue;
            }
            EXPECT_EQ(written, 0u);
            if (status == MpegDecoder::DECODE_NEED_MORE)
                break;
            // An error is counted and the loop goes on, since the decoder is expected to find
            // later frames by itself.
            EXPECT_EQ(status, MpegDecoder::DECODE_ERROR);
            ++result.errors;
        }
    }
    result.rate = decoder.Rate();
    result.channels = decoder.Channels();
    return result;
}


struct FixtureCase {
    const char* file;
    uint32_t frameBytes; // samples per frame x channels x 2
    long rate;
    int channels;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class MpegDecoderFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(MpegDecoderFixture, OneFramePerCallAsMpg123DecodesIt)
{
    const FixtureCase& c = GetParam();
    std::string path = ts::FixturePath(c.file);
    // A piece of this size holds many frames, so the exact size check on each call's output shows
    // that Decode did not return two frames at once.
    Decoded decoded = DecodeInPieces(ts::ReadFile(path), 16384);
    ASSERT_FALSE(decoded.frameBytes.empty());
    for (uint32_t bytes : decoded.frameBytes)
        ASSERT_EQ(bytes, c.frameBytes);
    EXPECT_EQ(decoded.rate, c.rate);
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.errors, 0);

    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithMpg123(path, reference));
    ts::Pcm ours = ts::Pcm16(decoded.pcm, static_cast<int>(decoded.rate), decoded.channels);
    EXPECT_EQ(ours.samples.size(), reference.samples.size());
    // The samples need only agree to better than 90 dB, not bit for bit; the count above must
    // match exactly, so that no frame is dropped or added.
    EXPECT_GT(ts::SnrDb(reference, ours), 90.0);
}

// Layer II and MPEG-1 Layer III frames hold 1152 samples, MPEG-2 Layer III 576 and Layer I 384,
// hence 1152 x 2 x 2 = 4608, 576 x 1 x 2 = 1152 and 384 x 1 x 2 = 768 bytes.
INSTANTIATE_TEST_SUITE_P(Fixtures, MpegDecoderFixture,
                         testing::Values(FixtureCase{"mp3/cbr_stereo_44100.mp3", 4608, 44100, 2},
                                         FixtureCase{"mp3/vbr_xing.mp3", 4608, 44100, 2},
                                         FixtureCase{"mp3/mono_mpeg2_22050.mp3", 1152, 22050, 1},
                                         FixtureCase{"mp3/layer2.mp3", 4608, 48000, 2},
                                         FixtureCase{"mp3/layer1.mp3", 768, 44100, 1}),
                         [](const testing::TestParamInfo<FixtureCase>& i) {
                             // Drops the leading "mp3/" and the extension, since test names take
                             // only letters, digits and underscores: "mp3/layer2.mp3" becomes
                             // "layer2".
                             std::string name = i.param.file + 4;
                             return name.substr(0, name.find('.'));
                         });

TEST(MpegDecoder, PieceSizeDoesNotChangeTheOutput)
{
    Bytes file = ts::ReadFile(ts::FixturePath("mp3/vbr_xing.mp3"));
    Decoded whole = DecodeInPieces(file, file.size());
    // With one-byte pieces every frame header is spread over four calls, so the decoder has to
    // keep partial input between them.
    for (size_t piece : {size_t(1), size_t(417), size_t(1000), size_t(4096)}) {
        SCOPED_TRACE(piece);
        Decoded pieces = DecodeInPieces(file, piece);
        EXPECT_EQ(pieces.pcm, whole.pcm);
    }
}

TEST(MpegDecoder, NeedsMoreUntilAFrameIsComplete)
{
    Bytes file = ts::ReadFile(ts::FixturePath("mp3/layer1.mp3"));
    MpegDecoder decoder;
    std::vector<uint8_t> area(kArea);
    uint32_t written = 1;
    EXPECT_EQ(decoder.Decode(nullptr, 0, area.data(), kArea, written), MpegDecoder::DECODE_NEED_MORE);
    EXPECT_EQ(written, 0u);
    // Two 136-byte frames, the second one cut short.
    EXPECT_EQ(decoder.Decode(file.data(), 100, area.data(), kArea, written), MpegDecoder::DECODE_NEED_MORE);
    EXPECT_EQ(written, 0u);
    // 200 bytes have been fed now: 136 complete the first frame and 64 of the second stay behind
    // for the next calls.
    EXPECT_EQ(decoder.Decode(file.data() + 100, 100, area.data(), kArea, written), MpegDecoder::DECODE_OK);
    EXPECT_EQ(written, 768u);
    EXPECT_EQ(decoder.Decode(nullptr, 0, area.data(), kArea, written), MpegDecoder::DECODE_NEED_MORE);
    EXPECT_EQ(written, 0u);
    // The 64 bytes kept plus these 72 make up the second 136-byte frame.
    EXPECT_EQ(decoder.Decode(file.data() + 200, 72, area.data(), kArea, written), MpegDecoder::DECODE_OK);
    EXPECT_EQ(written, 768u);
}

TEST(MpegDecoder, ErrorsAreNotLasting)
{
    // 100 frames, 3000 zero bytes (more than the decoder searches at once
    // for the next frame), the same 100 frames again.
    Bytes frames = ts::ReadFile(ts::FixturePath("mp3/layer1.mp3"));
    Bytes file = frames;
    file.insert(file.end(), 3000, 0);
    file.insert(file.end(), frames.begin(), frames.end());
    Decoded decoded = DecodeInPieces(file, file.size());
    EXPECT_GE(decoded.errors, 1);
    // 100 frames from each side of the gap. An ASSERT, because the comparison below reads
    // decoded.pcm up to twice the length of once.pcm without an end check.
    ASSERT_EQ(decoded.frameBytes.size(), 200u);
    Decoded once = DecodeInPieces(frames, frames.size());
    EXPECT_TRUE(std::equal(once.pcm.begin(), once.pcm.end(), decoded.pcm.begin() + once.pcm.size()));
}

TEST(MpegDecoder, JunkGivesNoAudioAndEnds)
{
    // Text, zeros, and bytes rich in sync patterns; the loop in
    // DecodeInPieces fails the test if the decoder never asks for more.
    std::vector<Bytes> junk;
    junk.emplace_back(20000, 0);
    junk.emplace_back(20000, 'x');
    Bytes syncs(20000);
    // Each third byte is 0xFF and the one after it has its top three bits set (0xE0 to 0xFE),
    // which together form the eleven set bits that start an MPEG frame.
    for (size_t i = 0; i < syncs.size(); ++i)
        syncs[i] = i % 3 == 0 ? 0xFF : static_cast<uint8_t>(0xE0 + i % 31);
    junk.push_back(syncs);
    for (const auto& bytes : junk) {
        Decoded decoded = DecodeInPieces(bytes, 4096);
        // Sync-like bytes may happen to decode, so only the size of a frame is bounded here; no
        // output at all is demanded below, of the zeros and the text alone.
        for (uint32_t n : decoded.frameBytes)
            EXPECT_LE(n, MpegDecoder::kMaxFrameBytes);
    }
    EXPECT_TRUE(DecodeInPieces(junk[0], 4096).pcm.empty());
    EXPECT_TRUE(DecodeInPieces(junk[1], 4096).pcm.empty());
}

TEST(MpegDecoder, FormatChangeGoesOnInTheNewFormat)
{
    Bytes stereo = ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    Bytes mono = ts::ReadFile(ts::FixturePath("mp3/mono_mpeg2_22050.mp3"));
    Bytes both = stereo;
    both.insert(both.end(), mono.begin(), mono.end());
    Decoded decoded = DecodeInPieces(both, 16384);
    EXPECT_EQ(decoded.rate, 22050);
    EXPECT_EQ(decoded.channels, 1);
    Decoded first = DecodeInPieces(stereo, 16384);
    // More output than the stereo file alone gives shows that the mono part was decoded too, and
    // keeps the comparison below within decoded.pcm.
    ASSERT_GT(decoded.pcm.size(), first.pcm.size());
    EXPECT_TRUE(std::equal(first.pcm.begin(), first.pcm.end(), decoded.pcm.begin()));
    EXPECT_EQ(decoded.frameBytes.back(), 1152u);
}

} // namespace
