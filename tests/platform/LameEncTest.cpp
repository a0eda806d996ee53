// lame_enc.so through its exported entry points, loaded as the MP3 encode
// stage loads it. What it writes is read back by ffprobe and mpg123 and
// compared byte for byte with what the lame command writes.
#include <gtest/gtest.h>

#include "LameEncLibrary.h"
#include "common/ByteOrder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using namespace lame_enc_test;

// ---- exports ----------------------------------------------------------------

TEST_F(LameEncLibrary, ExportsExactlyTheSixEntryPoints)
{
    std::string listing;
    // Lists the defined dynamic symbols only, so functions the library imports from elsewhere do
    // not count as its exports.
    ASSERT_EQ(testing_support::Run("nm -D --defined-only " + Quote(ModuleDir() + LAME_ENC_LIBRARY_NAME), &listing), 0);
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field, last;
        // The name is the last column of an nm line, after the address and the type, so the last
        // field is kept however many come before it.
        while (fields >> field)
            last = field;
        if (!last.empty())
            names.insert(last);
    }
    // Comparing whole sets fails on an extra exported symbol as well as on a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"beVersion", "beInitStream", "beEncodeChunk", "beDeinitStream",
                                            "beCloseStream", "beWriteVBRHeader"}))
        << listing;

    BE_VERSION version;
    // Filling the record with 0xAA keeps leftover bytes from passing as results: 0xAA is 170, not
    // 1 or 3, and a homepage text left without a terminator would hold no zero byte.
    std::memset(&version, 0xAA, sizeof version);
    beVersion(&version);
    EXPECT_EQ(version.byDLLMajorVersion, 1);
    EXPECT_EQ(version.byMajorVersion, 3); // libmp3lame 3.x
    EXPECT_NE(std::memchr(version.zHomepage, 0, sizeof version.zHomepage), nullptr);
    // A null record must be tolerated; the test passes if the call simply returns.
    beVersion(nullptr);
}

// ---- what the streams produce -----------------------------------------------

struct FormatCase {
    const char* name;
    // The rate of the samples fed in. When resampleRate is 0 the output keeps this rate, otherwise
    // it takes resampleRate.
    DWORD rate;
    DWORD resampleRate;
    LONG mode;
    DWORD kbps;
    int mpegVersion; // 1, 2 or 25
    int outputRate;
    int channels;
    // Counted over all channels, not per channel: 2304 is 1152 for each of two channels in MPEG-1,
    // 1152 is 576 for each of two in MPEG-2, and mono MPEG-2 and 2.5 take 576.
    DWORD samplesPerChunk;
};

const FormatCase kFormats[] = {
    {"JointStereo128At44100", 44100, 0, BE_MP3_MODE_JSTEREO, 128, 1, 44100, 2, 2304},
    {"Stereo192At48000", 48000, 0, BE_MP3_MODE_STEREO, 192, 1, 48000, 2, 2304},
    {"DualChannel128At32000", 32000, 0, BE_MP3_MODE_DUALCHANNEL, 128, 1, 32000, 2, 2304},
    {"Mono64At22050", 22050, 0, BE_MP3_MODE_MONO, 64, 2, 22050, 1, 576},
    {"Mono16At8000", 8000, 0, BE_MP3_MODE_MONO, 16, 25, 8000, 1, 576},
    // The largest frames for their chunk size: the output area must hold them.
    {"Mono160At16000", 16000, 0, BE_MP3_MODE_MONO, 160, 2, 16000, 1, 576},
    {"Stereo320At32000", 32000, 0, BE_MP3_MODE_STEREO, 320, 1, 32000, 2, 2304},
    // libmp3lame left to itself would drop the rate for so low a bitrate.
    {"JointStereo32KeepsItsRate", 44100, 0, BE_MP3_MODE_JSTEREO, 32, 1, 44100, 2, 2304},
    {"ResampledTo32000", 44100, 32000, BE_MP3_MODE_JSTEREO, 96, 1, 32000, 2, 2304},
    {"ResampledTo22050", 44100, 22050, BE_MP3_MODE_JSTEREO, 64, 2, 22050, 2, 1152},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// Takes WithParamInterface rather than TestWithParam, because the library fixture already derives
// from ::testing::Test and a second such base would make it ambiguous.
class LameEncFormat : public LameEncLibrary, public ::testing::WithParamInterface<FormatCase> {};

// Encodes one second of test signal, then checks the result at three levels: the header fields of
// each frame, what ffprobe reports, and the decoded audio itself.
TEST_P(LameEncFormat, GivesTheAskedStreamAndItsAudio)
{
    const FormatCase& c = GetParam();
    int channels = c.mode == BE_MP3_MODE_MONO ? 1 : 2;
    int frames = static_cast<int>(c.rate); // one second
    std::vector<int16_t> source = TestSignal(static_cast<int>(c.rate), channels, frames);
    BE_CONFIG config = CbrConfig(c.rate, c.mode, c.kbps);
    // CbrConfig leaves this field at 0, so the resample rate has to be put in after it.
    config.dwReSampleRate = c.resampleRate;
    std::string path = dir / "out.mp3";
    DWORD chunk = 0;
    ASSERT_EQ(Encode(config, source, path, &chunk), BE_ERR_SUCCESS);
    EXPECT_EQ(chunk, c.samplesPerChunk);

    std::vector<Frame> mp3;
    // ReadFrames accepts the file only if it is frames from end to end. CbrConfig asks for no tag
    // frame, so the loop below can hold each of them to the asked bitrate.
    ASSERT_TRUE(ReadFrames(ReadFile(path), mp3));
    for (const Frame& f : mp3) {
        ASSERT_EQ(f.version, c.mpegVersion) << "frame at " << f.offset;
        ASSERT_EQ(f.rate, c.outputRate);
        ASSERT_EQ(f.kbps, static_cast<int>(c.kbps));
        // libmp3lame picks plain or mid/side stereo per frame in joint stereo.
        if (c.mode != BE_MP3_MODE_JSTEREO)
            ASSERT_EQ(f.mode, c.mode);
        else
            ASSERT_TRUE(f.mode == BE_MP3_MODE_JSTEREO || f.mode == BE_MP3_MODE_STEREO);
    }

    auto probe = Probe(path);
    EXPECT_EQ(probe["format_name"], "mp3");
    EXPECT_EQ(probe["codec_name"], "mp3");
    EXPECT_EQ(probe["sample_rate"], std::to_string(c.outputRate));
    EXPECT_EQ(probe["channels"], std::to_string(c.channels));
    // ffprobe reports bits per second while the record takes kbit/s.
    EXPECT_EQ(probe["bit_rate"], std::to_string(c.kbps * 1000));

    // The decoded audio is the source, delayed by the encoder and decoder.
    Pcm decoded;
    ASSERT_TRUE(DecodeWithFfmpeg(path, decoded));
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.rate, c.outputRate);
    // Without a tag frame nothing tells the decoder of the encoder delay
    // (576) and the padding of the last frames.
    long decodedFrames = static_cast<long>(decoded.samples.size()) / c.channels;
    // The source lasts one second, so at the output rate it is outputRate frames long, also after
    // resampling.
    long sourceFrames = static_cast<long>(c.outputRate);
    long frameSize = static_cast<long>(c.samplesPerChunk) / c.channels;
    EXPECT_GE(decodedFrames, sourceFrames);
    // At 44100 Hz in MPEG-1 stereo the limits are 44100 and 44100 + 576 + 3 * 1152 = 48132 frames.
    EXPECT_LE(decodedFrames, sourceFrames + 576 + 3 * frameSize);
    // The signals are compared sample against sample, which makes sense only while both have the
    // same rate, so the resampled cases stop at the length check.
    if (c.resampleRate == 0) {
        Pcm reference{static_cast<int>(c.rate), channels, 16, source};
        // Comparing the first 8192 frames is enough. At 8000 Hz the source has only 8000 frames,
        // so there resize adds 192 frames of silence instead of cutting.
        reference.samples.resize(static_cast<size_t>(8192 * channels));
        // The 1800 leaves room for the delay in front of the decoded audio. The VBR test passes 0
        // instead, since mpg123's output has to line up already.
        EXPECT_GT(SnrDb(reference, decoded, 1800), 8.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LameEncFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Feeds the same samples to the library and to the lame command and expects identical files, so a
// setting that the library hands to libmp3lame differently shows up as a byte difference.
TEST_F(LameEncLibrary, CbrEqualsTheLameCommand)
{
    struct Case {
        int rate, channels;
        LONG mode;
        DWORD kbps;
        BOOL tagFrame; // bWriteVBRHeader: an Info frame first, as lame writes by default
    } cases[] = {
        {44100, 2, BE_MP3_MODE_JSTEREO, 128, FALSE},
        {22050, 1, BE_MP3_MODE_MONO, 64, FALSE},
        {44100, 2, BE_MP3_MODE_JSTEREO, 128, TRUE},
        {22050, 1, BE_MP3_MODE_MONO, 64, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.kbps) + " kbit/s" +
                     (c.tagFrame ? ", Info frame" : ""));
        std::vector<int16_t> source = TestSignal(c.rate, c.channels, c.rate * 2);
        // The command reads its input from a file, so the samples that Encode gets from memory are
        // written out as 16-bit WAV.
        WriteWav16(dir / "in.wav", c.rate, c.channels, source);
        BE_CONFIG config = CbrConfig(static_cast<DWORD>(c.rate), c.mode, c.kbps);
        // This also makes Encode call beWriteVBRHeader after the file is closed, which puts the
        // final Info frame in place before the comparison.
        config.bWriteVBRHeader = c.tagFrame;
        ASSERT_EQ(Encode(config, source, dir / "ours.mp3"), BE_ERR_SUCCESS);
        // -t: no Info tag frame, -o: not marked original (the record's
        // bOriginal is 0); lame writes no ID3 tag unless asked.
        std::string command = std::string("lame --nohist --quiet ") + (c.tagFrame ? "" : "-t ") + "-o -b " +
                              std::to_string(c.kbps);
        ASSERT_EQ(testing_support::Run(command + " " + Quote(dir / "in.wav") + " " + Quote(dir / "lame.mp3")), 0);
        auto ours = ReadFile(dir / "ours.mp3");
        // Keeps two empty or nearly empty files from passing as equal.
        EXPECT_GT(ours.size(), 1000u);
        // The vectors are compared inside EXPECT_TRUE so that a failure prints the two sizes
        // rather than thousands of bytes.
        EXPECT_TRUE(ours == ReadFile(dir / "lame.mp3")) << ours.size() << " vs " << FileSize(dir / "lame.mp3");
    }
}

TEST_F(LameEncLibrary, FrameHeaderFlagsAreTheRecordsFlags)
{
    std::vector<int16_t> source = TestSignal(44100, 2, 20000);
    // Both values are tried because a flag stuck at one value would still pass the run that
    // expects it.
    for (BOOL set : {FALSE, TRUE}) {
        SCOPED_TRACE(set ? "all set" : "none set");
        BE_CONFIG config = CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128);
        config.bCRC = config.bPrivate = config.bCopyright = config.bOriginal = set;
        // Emphasis is a two-bit value rather than a flag. 1 is used because 2 is reserved, and the
        // refusal table below expects it to be turned down.
        config.dwEmphasis = set ? 1 : 0;
        ASSERT_EQ(Encode(config, source, dir / "flags.mp3"), BE_ERR_SUCCESS);
        std::vector<Frame> mp3;
        ASSERT_TRUE(ReadFrames(ReadFile(dir / "flags.mp3"), mp3));
        for (const Frame& f : mp3) {
            // The header bit behind this is inverted, 0 meaning that a CRC follows. ReadFrames has
            // already turned it round.
            ASSERT_EQ(f.crc, set != FALSE);
            ASSERT_EQ(f.privateBit, set != FALSE);
            ASSERT_EQ(f.copyright, set != FALSE);
            ASSERT_EQ(f.original, set != FALSE);
            ASSERT_EQ(f.emphasis, set ? 1 : 0);
        }
        EXPECT_EQ(Probe(dir / "flags.mp3")["sample_rate"], "44100");
    }
}

// ---- VBR and the tag frame --------------------------------------------------

class LameEncVbr : public LameEncLibrary {
protected:
    static constexpr int kFrames = 44100 * 3 / 2; // 1.5 s
    // GoogleTest builds a new fixture for each test, so a test may change the source or the config
    // without touching the others.
    std::vector<int16_t> source = TestSignal(44100, 2, kFrames);
    // Quality 4 with bounds of 96 and 256 kbit/s has to stay in step with the -V 4 -b 96 -B 256 of
    // the lame command further down.
    BE_CONFIG config = VbrConfig(44100, BE_MP3_MODE_JSTEREO, 4, 96, 256);
};

TEST_F(LameEncVbr, StartsWithTheTagFrameAndKeepsItsBounds)
{
    std::string path = dir / "vbr.mp3";
    ASSERT_EQ(Encode(config, source, path), BE_ERR_SUCCESS);
    auto bytes = ReadFile(path);
    std::vector<Frame> mp3;
    ASSERT_TRUE(ReadFrames(bytes, mp3));
    ASSERT_GT(mp3.size(), 10u);
    EXPECT_EQ(mp3[0].version, 1);
    // The marker is looked for in the first frame only, since the tag has to sit in front of the
    // audio frames.
    size_t xing = FindInFirstFrame(bytes, mp3[0], "Xing");
    size_t lame = FindInFirstFrame(bytes, mp3[0], "LAME");
    ASSERT_NE(xing, std::string::npos);
    ASSERT_NE(lame, std::string::npos);
    // The tag counts the audio frames after it.
    uint32_t counted = byte_order::Be32(&bytes[xing + 8]);
    // The count is read 8 bytes past the start of "Xing", after the four letters and the four
    // bytes of flags, high byte first.
    EXPECT_EQ(counted, mp3.size() - 1);

    std::set<int> bitrates;
    // Starts at 1 because frame 0 is the tag frame, which holds no audio and is not bound by the
    // VBR limits.
    for (size_t i = 1; i < mp3.size(); ++i) {
        EXPECT_GE(mp3[i].kbps, 96) << "frame " << i;
        EXPECT_LE(mp3[i].kbps, 256) << "frame " << i;
        bitrates.insert(mp3[i].kbps);
    }
    // A constant bitrate within the bounds would pass the loop above, so at least two different
    // bitrates are required.
    EXPECT_GT(bitrates.size(), 1u) << "not variable";

    auto probe = Probe(path);
    EXPECT_EQ(probe["codec_name"], "mp3");
    EXPECT_EQ(probe["channels"], "2");
    EXPECT_EQ(probe["sample_rate"], "44100");
    // 66150 frames at 44100 Hz are 1.5 seconds.
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), kFrames / 44100.0, 0.05);

    // mpg123 trims the encoder delay and padding the tag gives.
    int delay = (bytes[lame + 21] << 4) | (bytes[lame + 22] >> 4);
    // Delay and padding are 12 bits each, packed into three bytes with the middle one shared.
    // Bytes 0x24 0x05 0x10 would give a delay of 0x240 = 576 and a padding of 0x510 = 1296.
    int padding = ((bytes[lame + 22] & 0x0F) << 8) | bytes[lame + 23];
    EXPECT_GE(delay, 576);
    ASSERT_EQ(testing_support::Run("mpg123 -q -w " + Quote(dir / "mpg123.wav") + " " + Quote(path)), 0);
    Pcm decoded;
    ASSERT_TRUE(ReadWav(dir / "mpg123.wav", decoded));
    EXPECT_EQ(decoded.channels, 2);
    long decodedFrames = static_cast<long>(decoded.samples.size() / 2);
    // The length may be off by no more than the delay and padding together, which is how far an
    // untrimmed decode would overshoot.
    EXPECT_LE(std::labs(decodedFrames - kFrames), delay + padding);
    Pcm reference{44100, 2, 16, source};
    // With 0 as the last argument the comparison allows no shift, so a wrong delay in the tag
    // fails here even when the length is right.
    EXPECT_GT(SnrDb(reference, decoded, 0), 8.0) << "mpg123's output is not aligned with the source";
}

TEST_F(LameEncVbr, EqualsTheLameCommandTagFrameIncluded)
{
    WriteWav16(dir / "in.wav", 44100, 2, source);
    ASSERT_EQ(Encode(config, source, dir / "ours.mp3"), BE_ERR_SUCCESS);
    // There is no -t here, so lame writes its own tag frame and the comparison covers that frame
    // as well as the audio.
    std::string command = "lame --nohist --quiet -o -V 4 -b 96 -B 256";
    ASSERT_EQ(testing_support::Run(command + " " + Quote(dir / "in.wav") + " " + Quote(dir / "lame.mp3")), 0);
    auto ours = ReadFile(dir / "ours.mp3");
    EXPECT_TRUE(ours == ReadFile(dir / "lame.mp3")) << ours.size() << " vs " << FileSize(dir / "lame.mp3");
}

TEST_F(LameEncVbr, TagFrameGoesAfterAnId3v2Tag)
{
    ASSERT_EQ(Encode(config, source, dir / "plain.mp3"), BE_ERR_SUCCESS);
    auto plain = ReadFile(dir / "plain.mp3");

    // The same stream again, behind an ID3v2 tag (a 10-byte header and 20
    // bytes of frames).
    Writer writer;
    // The last four bytes are the size of the body, 20, without the header's own 10. The audio
    // therefore starts at 30, the length that resize gives the buffer next.
    writer.mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    writer.mp3.resize(30, 0);
    size_t audioStart = writer.mp3.size();
    // The tag is already in writer.mp3, and feeding and flushing append to it, so the encoded
    // frames land right behind the tag.
    ASSERT_EQ(Start(config, writer), BE_ERR_SUCCESS);
    ASSERT_EQ(FeedAll(writer, source), BE_ERR_SUCCESS);
    ASSERT_EQ(Finish(writer), BE_ERR_SUCCESS);
    WriteFile(dir / "tagged.mp3", writer.mp3);
    // The library gets only the path, so it has to find the first audio frame behind the tag by
    // itself.
    ASSERT_EQ(beWriteVBRHeader((dir / "tagged.mp3").c_str()), BE_ERR_SUCCESS);

    auto result = ReadFile(dir / "tagged.mp3");
    // plain.mp3 already has its finished tag frame, so the exact sum shows that the ID3v2 tag
    // changes neither the number of bytes written nor their order.
    ASSERT_EQ(result.size(), audioStart + plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), result.begin() + static_cast<long>(audioStart)));
    EXPECT_EQ(std::string(result.begin(), result.begin() + 3), "ID3");
}

TEST_F(LameEncVbr, HeaderFailsWithoutAFrameForIt)
{
    // The tag frame of a stream is kept until it is written; a failed write
    // leaves the file as it was and keeps the frame for another try.
    ASSERT_EQ(Encode(config, source, dir / "first.mp3"), BE_ERR_SUCCESS);
    // With headerStep false the file is left without its final tag frame, and the library still
    // holds that frame.
    ASSERT_EQ(Encode(config, source, dir / "vbr.mp3", nullptr, false), BE_ERR_SUCCESS);
    auto before = ReadFile(dir / "vbr.mp3");

    EXPECT_NE(beWriteVBRHeader(nullptr), BE_ERR_SUCCESS);
    EXPECT_NE(beWriteVBRHeader((dir / "missing.mp3").c_str()), BE_ERR_SUCCESS);
    // A failed write must not create the file it was asked to update.
    EXPECT_FALSE(FileExists(dir / "missing.mp3"));
    // 'x' is 0x78, so the file has no 0xFF byte and nowhere a frame could start.
    WriteFile(dir / "text.mp3", std::string(4000, 'x'));
    EXPECT_NE(beWriteVBRHeader((dir / "text.mp3").c_str()), BE_ERR_SUCCESS);
    EXPECT_EQ(ReadFile(dir / "text.mp3"), std::vector<uint8_t>(4000, 'x'));
    // A CBR file at 32 kbit/s starts with frames of another length.
    ASSERT_EQ(Encode(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 32), source, dir / "cbr.mp3"), BE_ERR_SUCCESS);
    // That stream had no tag frame, so none is kept any more.
    EXPECT_NE(beWriteVBRHeader((dir / "vbr.mp3").c_str()), BE_ERR_SUCCESS);
    // None of the failed attempts may have touched the file, including the last one, which was
    // given a stream's file with no frame left to write.
    EXPECT_EQ(ReadFile(dir / "vbr.mp3"), before);

    // Written once, forgotten after.
    ASSERT_EQ(Encode(config, source, dir / "vbr.mp3", nullptr, false), BE_ERR_SUCCESS);
    // At 32 kbit/s and 44100 Hz a frame is 144000 * 32 / 44100 = 104 bytes, without padding. The
    // refusal must leave the kept frame in place, because the next line still needs it.
    EXPECT_NE(beWriteVBRHeader((dir / "cbr.mp3").c_str()), BE_ERR_SUCCESS);
    EXPECT_EQ(beWriteVBRHeader((dir / "vbr.mp3").c_str()), BE_ERR_SUCCESS);
    // The source and settings are those of first.mp3, so the late header step has to end in the
    // same bytes as the step made right after encoding.
    EXPECT_EQ(ReadFile(dir / "vbr.mp3"), ReadFile(dir / "first.mp3"));
    EXPECT_NE(beWriteVBRHeader((dir / "vbr.mp3").c_str()), BE_ERR_SUCCESS);
}

// ---- refusals ---------------------------------------------------------------

struct RefusedCase {
    const char* name;
    // Applied to a record that is otherwise accepted, so the change alone accounts for the
    // refusal. The lambdas in the table capture nothing, which lets them convert to this plain
    // function pointer.
    void (*change)(BE_CONFIG&);
    BE_ERR expected;
};

// Each row breaks one rule of the record. Some set two fields, because the rule is about their
// combination or applies only once VBR or another sample rate is chosen.
const RefusedCase kRefused[] = {
    {"OldMp3Form", [](BE_CONFIG& c) { c.dwConfig = BE_CONFIG_MP3; }, BE_ERR_INVALID_FORMAT},
    {"UnknownForm", [](BE_CONFIG& c) { c.dwConfig = 257; }, BE_ERR_INVALID_FORMAT},
    {"StructVersion", [](BE_CONFIG& c) { c.dwStructVersion = 2; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"StructSize", [](BE_CONFIG& c) { c.dwStructSize = 330; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"Bitrate7", [](BE_CONFIG& c) { c.dwBitrate = 7; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"BitrateZero", [](BE_CONFIG& c) { c.dwBitrate = 0; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"Mpeg2BitrateAtMpeg1Rate", [](BE_CONFIG& c) { c.dwBitrate = 144; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"Mpeg1BitrateAtMpeg2Rate", [](BE_CONFIG& c) { c.dwSampleRate = 22050, c.dwBitrate = 192; },
     BE_ERR_INVALID_FORMAT_PARAMETERS},
    // In the table, but libmp3lame goes no higher than 64 at MPEG-2.5 rates.
    {"Bitrate80AtMpeg25Rate", [](BE_CONFIG& c) { c.dwSampleRate = 8000, c.dwBitrate = 80; },
     BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"Rate1234", [](BE_CONFIG& c) { c.dwSampleRate = 1234; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"RateZero", [](BE_CONFIG& c) { c.dwSampleRate = 0, c.dwReSampleRate = 44100; },
     BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"ResampleRate1234", [](BE_CONFIG& c) { c.dwReSampleRate = 1234; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"Mode4", [](BE_CONFIG& c) { c.nMode = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"ModeNegative", [](BE_CONFIG& c) { c.nMode = -1; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"MpegVersion2", [](BE_CONFIG& c) { c.dwMpegVersion = 2; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"ReservedEmphasis", [](BE_CONFIG& c) { c.dwEmphasis = 2; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"VbrQuality10", [](BE_CONFIG& c) { c.bEnableVBR = TRUE, c.nVBRQuality = 10; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"VbrMinAboveMax", [](BE_CONFIG& c) { c.bEnableVBR = TRUE, c.dwBitrate = 256, c.dwMaxBitrate = 96; },
     BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"VbrBound7", [](BE_CONFIG& c) { c.bEnableVBR = TRUE, c.dwMaxBitrate = 7; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"VbrMethodAbr", [](BE_CONFIG& c) { c.bEnableVBR = TRUE, c.nVbrMethod = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    {"Threads65", [](BE_CONFIG& c) { c.dwThreads = BE_MAX_THREADS + 1; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    // Refused by libmp3lame itself, before any worker starts.
    {"ThreadsAtARefusedBitrate", [](BE_CONFIG& c) { c.dwThreads = 4, c.dwSampleRate = 8000, c.dwBitrate = 80; },
     BE_ERR_INVALID_FORMAT_PARAMETERS},
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class LameEncRefused : public LameEncLibrary, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(LameEncRefused, GivesItsResultAndNoStream)
{
    BE_CONFIG config = CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128);
    GetParam().change(config);
    DWORD chunk = 77, outputBytes = 77;
    // Starts at a nonzero value so that the 0 expected below shows that a refused call clears the
    // handle.
    HBE_STREAM stream = 12345;
    EXPECT_EQ(beInitStream(&config, &chunk, &outputBytes, &stream), GetParam().expected);
    EXPECT_EQ(stream, 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, LameEncRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LameEncLibrary, NullPointersAreRefused)
{
    BE_CONFIG config = CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128);
    DWORD chunk = 0, outputBytes = 0;
    HBE_STREAM stream = 12345;
    EXPECT_EQ(beInitStream(nullptr, &chunk, &outputBytes, &stream), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(beInitStream(&config, nullptr, &outputBytes, &stream), BE_ERR_INVALID_FORMAT_PARAMETERS);
    // The handle is already 0 from the first refusal, so the check after this call shows that it
    // stays 0 when an output pointer is missing.
    EXPECT_EQ(beInitStream(&config, &chunk, nullptr, &stream), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(beInitStream(&config, &chunk, &outputBytes, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);

    stream = Open(config, &chunk, &outputBytes);
    // The chunk size counts samples over all channels, so this buffer holds exactly one full
    // chunk, of silence.
    std::vector<int16_t> samples(chunk);
    std::vector<BYTE> area(outputBytes);
    // Starts at 99 so that the 0 after the first refusal shows that the count is reset even when
    // nothing is encoded.
    DWORD written = 99;
    EXPECT_EQ(beEncodeChunk(stream, chunk, nullptr, area.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(beEncodeChunk(stream, chunk, samples.data(), nullptr, &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beEncodeChunk(stream, chunk, samples.data(), area.data(), nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
    // A refused flush must not count as one: the stream still has to take input afterwards, which
    // a flushed stream refuses.
    EXPECT_EQ(beDeinitStream(stream, nullptr, &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beDeinitStream(stream, area.data(), nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
    // The stream still works after the refusals.
    EXPECT_EQ(beEncodeChunk(stream, chunk, samples.data(), area.data(), &written), BE_ERR_SUCCESS);
    // With a count of 0 there is nothing to read, so a null sample pointer is accepted here,
    // though it is refused above with a full chunk.
    EXPECT_EQ(beEncodeChunk(stream, 0, nullptr, area.data(), &written), BE_ERR_SUCCESS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(beDeinitStream(stream, area.data(), &written), BE_ERR_SUCCESS);
    // The encoder holds audio back between calls, so the flush has bytes to give even after a
    // single chunk.
    EXPECT_GT(written, 0u);
    EXPECT_EQ(beCloseStream(stream), BE_ERR_SUCCESS);
}

TEST_F(LameEncLibrary, HandlesAndChunksAreChecked)
{
    DWORD chunk = 0, outputBytes = 0;
    HBE_STREAM stream = Open(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128), &chunk, &outputBytes);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(chunk, 2304u);
    // For this stream the output area must be at least 7200 + 2304 = 9504 bytes.
    EXPECT_GE(outputBytes, 7200u + chunk);
    // 2000 stereo frames are 4000 samples, more than the 2306 asked for below, so the buffer would
    // be large enough even if that call were accepted.
    std::vector<int16_t> samples = TestSignal(44100, 2, 2000);
    std::vector<BYTE> area(2 * outputBytes);
    DWORD written = 0;

    // Tries zero, which also stands for no stream, a number away from the live handle, and the
    // largest value.
    for (HBE_STREAM unknown : {HBE_STREAM{0}, stream + 1000, ~HBE_STREAM{0}}) {
        EXPECT_EQ(beEncodeChunk(unknown, chunk, samples.data(), area.data(), &written), BE_ERR_INVALID_HANDLE);
        EXPECT_EQ(beDeinitStream(unknown, area.data(), &written), BE_ERR_INVALID_HANDLE);
        EXPECT_EQ(beCloseStream(unknown), BE_ERR_INVALID_HANDLE);
    }
    // Two samples more is still a whole stereo frame, so this is refused for its size alone. The
    // 101 below is small enough but odd, and cannot be shared evenly by two channels.
    EXPECT_EQ(beEncodeChunk(stream, chunk + 2, samples.data(), area.data(), &written),
              BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beEncodeChunk(stream, 101, samples.data(), area.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beEncodeChunk(stream, chunk, samples.data(), area.data(), &written), BE_ERR_SUCCESS);
    EXPECT_EQ(beDeinitStream(stream, area.data(), &written), BE_ERR_SUCCESS);
    // Flushed: no more input, no second flush.
    EXPECT_EQ(beEncodeChunk(stream, chunk, samples.data(), area.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beDeinitStream(stream, area.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beCloseStream(stream), BE_ERR_SUCCESS);
    // Closed: the handle is gone, and a new stream gets another one.
    EXPECT_EQ(beCloseStream(stream), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beEncodeChunk(stream, chunk, samples.data(), area.data(), &written), BE_ERR_INVALID_HANDLE);
    HBE_STREAM next = Open(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128));
    // Giving the old number out again would let a caller who still holds the closed handle reach
    // someone else's stream.
    EXPECT_NE(next, stream);
    // This stream is closed with no flush before it, and that must succeed.
    EXPECT_EQ(beCloseStream(next), BE_ERR_SUCCESS);
    // Closing without a flush is allowed.
}

TEST_F(LameEncLibrary, StreamsOpenTogetherStayApart)
{
    // Two streams fed in turns give what each gives alone.
    std::vector<int16_t> stereo = TestSignal(44100, 2, 30000);
    // The lengths make both streams last equally long: 60000 samples in chunks of 2304 and 15000
    // in chunks of 576 are each 26 full chunks and a rest, so the turns alternate to the end.
    std::vector<int16_t> mono = TestSignal(22050, 1, 15000);
    BE_CONFIG stereoConfig = CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128);
    BE_CONFIG monoConfig = CbrConfig(22050, BE_MP3_MODE_MONO, 64);
    ASSERT_EQ(Encode(stereoConfig, stereo, dir / "stereo.mp3"), BE_ERR_SUCCESS);
    ASSERT_EQ(Encode(monoConfig, mono, dir / "mono.mp3"), BE_ERR_SUCCESS);

    Writer writers[2];
    const std::vector<int16_t>* inputs[2] = {&stereo, &mono};
    ASSERT_EQ(Start(stereoConfig, writers[0]), BE_ERR_SUCCESS);
    ASSERT_EQ(Start(monoConfig, writers[1]), BE_ERR_SUCCESS);
    ASSERT_NE(writers[0].stream, writers[1].stream);
    // Ends after a round in which neither stream had samples left, so inputs of unequal length
    // would be used up too.
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < 2; ++i) {
            if (writers[i].fed < inputs[i]->size()) {
                ASSERT_EQ(FeedChunk(writers[i], *inputs[i]), BE_ERR_SUCCESS);
                more = true;
            }
        }
    }
    // Flushed only after all feeding is done, so the second stream is still open while the first
    // is flushed and closed.
    for (Writer& writer : writers)
        ASSERT_EQ(Finish(writer), BE_ERR_SUCCESS);
    // Neither config asks for a tag frame, so the files on disk hold just what the stream calls
    // returned and can be compared with the bytes in memory.
    EXPECT_TRUE(writers[0].mp3 == ReadFile(dir / "stereo.mp3"));
    EXPECT_TRUE(writers[1].mp3 == ReadFile(dir / "mono.mp3"));
}

} // namespace
