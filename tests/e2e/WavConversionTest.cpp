// WAV to WAV through the exported API: the copy and resampler paths, what
// real tools write (compressed and wide formats) checked against ffmpeg's
// decode of the same file, the end of the stream, broken files and failed
// writes.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The 44-byte header the library writes, and the data behind it.
struct WavFile {
    std::vector<uint8_t> bytes;
    bool ok = false;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, byteRate = 0, riffSize = 0, fmtSize = 0, dataSize = 0;
    std::vector<uint8_t> Data() const { return {bytes.begin() + 44, bytes.end()}; }
};

WavFile ReadHeader(const std::string& path)
{
    WavFile w;
    w.bytes = ts::ReadFile(path);
    if (w.bytes.size() < 44 || std::memcmp(w.bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(w.bytes.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(w.bytes.data() + 36, "data", 4) != 0)
        return w;
    w.ok = true;
    w.riffSize = Get32(w.bytes, 4);
    w.fmtSize = Get32(w.bytes, 16);
    w.tag = Get16(w.bytes, 20);
    w.channels = Get16(w.bytes, 22);
    w.rate = Get32(w.bytes, 24);
    w.byteRate = Get32(w.bytes, 28);
    w.blockAlign = Get16(w.bytes, 32);
    w.bits = Get16(w.bytes, 34);
    w.dataSize = Get32(w.bytes, 40);
    return w;
}

// Checks that the sizes in the header agree with the file.
void ExpectConsistent(const WavFile& w)
{
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.fmtSize, 16u);
    EXPECT_EQ(w.riffSize, w.bytes.size() - 8);
    EXPECT_EQ(w.dataSize, w.bytes.size() - 44);
}

// A consistent header of PCM in the given layout.
void ExpectPcmHeader(const WavFile& w, uint16_t channels, uint32_t rate, uint16_t bits)
{
    ExpectConsistent(w);
    EXPECT_EQ(w.tag, 1);
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.rate, rate);
    EXPECT_EQ(w.bits, bits);
    EXPECT_EQ(w.blockAlign, channels * bits / 8);
    EXPECT_EQ(w.byteRate, rate * w.blockAlign);
}

class WavConversion : public testing::Test {
protected:
    // Converts `source` to WAV at `destination`; returns ConvertFile's result.
    int32_t Convert(const std::string& source, const std::string& destination, uint32_t rate, uint16_t channels,
                    uint16_t bits, uint32_t flags = 0)
    {
        auto src = ts::Utf16(source);
        auto dst = ts::Utf16(destination);
        ConvertJob job{};
        job.sourcePath = src.c_str();
        job.destinationPath = dst.c_str();
        job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
        job.outputFormat.nChannels = channels;
        job.outputFormat.nSamplesPerSec = rate;
        job.outputFormat.wBitsPerSample = bits;
        job.flags = flags;
        lastFormat = job.outputFormat;
        int32_t result = ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str());
        lastFormat = job.outputFormat;
        return result;
    }

    std::string Signal(const std::string& name, int rate, int channels, int frames)
    {
        std::string path = dir / name;
        ts::WriteWav16(path, rate, channels, ts::TestSignal(rate, channels, frames));
        return path;
    }

    ts::TempDir dir;
    SonomillWaveFormat lastFormat{};
};

TEST_F(WavConversion, SameFormatCopiesTheDataUnchanged)
{
    std::string source = Signal("in.wav", 44100, 2, 30011);
    ASSERT_EQ(Convert(source, dir / "out.wav", 44100, 2, 16), 0);
    WavFile in = ReadHeader(source), out = ReadHeader(dir / "out.wav");
    ExpectConsistent(out);
    EXPECT_EQ(out.Data(), in.Data());
    // The header is the source's format.
    EXPECT_TRUE(std::equal(in.bytes.begin(), in.bytes.begin() + 44, out.bytes.begin()));
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

TEST_F(WavConversion, SameFormatFromAnExtendedFormatChunkWritesSixteenBytes)
{
    // sox writes 8-bit mono with an 18-byte format chunk and a LIST chunk.
    std::string base = Signal("base.wav", 22050, 1, 5000);
    ASSERT_EQ(ts::Run("sox " + ts::Quote(base) + " -b 8 -e unsigned-integer " + ts::Quote(dir / "in.wav")), 0);
    ASSERT_EQ(Convert(dir / "in.wav", dir / "out.wav", 22050, 1, 8), 0);
    WavFile out = ReadHeader(dir / "out.wav");
    ExpectPcmHeader(out, 1, 22050, 8);
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(dir / "in.wav", reference));
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.samples, reference.samples);
}

TEST_F(WavConversion, RateChannelsAndWidthChangeWritesTheRequestedHeader)
{
    std::string source = Signal("in.wav", 44100, 2, 44100);
    ASSERT_EQ(Convert(source, dir / "out.wav", 22050, 1, 8), 0);
    WavFile out = ReadHeader(dir / "out.wav");
    ExpectPcmHeader(out, 1, 22050, 8);
    EXPECT_EQ(out.dataSize, 22050u); // every pair of frames gives one
    // The host's record is normalised in place.
    EXPECT_EQ(lastFormat.nBlockAlign, 1);
    EXPECT_EQ(lastFormat.nAvgBytesPerSec, 22050u);

    // Against sox's rate change of the mixed-down source: a coarse check (the
    // values are the resampler's, see the unit tests). Each output frame is
    // the mean of a pair, half an input frame later than sox's samples, and
    // 8 bits leave about 48 dB; the signal's upper partials make that 22 dB.
    ASSERT_EQ(ts::Run("sox " + ts::Quote(source) + " -r 22050 -c 1 -b 16 " + ts::Quote(dir / "sox.wav")), 0);
    ts::Pcm reference, ours;
    ASSERT_TRUE(ts::ReadWav(dir / "sox.wav", reference));
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_GT(ts::SnrDb(reference, ours, 4), 20.0);
}

TEST_F(WavConversion, SixteenBitsByDefaultAndStereoByDefault)
{
    std::string source = Signal("in.wav", 32000, 1, 3200);
    ASSERT_EQ(Convert(source, dir / "out.wav", 32000, 0, 0), 0);
    WavFile out = ReadHeader(dir / "out.wav");
    ExpectPcmHeader(out, 2, 32000, 16);
    EXPECT_EQ(lastFormat.wBitsPerSample, 16);
    EXPECT_EQ(lastFormat.nChannels, 2);
    EXPECT_EQ(out.dataSize, 3200u * 4);
}

TEST_F(WavConversion, SourceWithoutSamplesFailsAndWritesNothing)
{
    ts::WriteWav16(dir / "in.wav", 44100, 2, {});
    EXPECT_EQ(Convert(dir / "in.wav", dir / "out.wav", 22050, 1, 8), -1);
    EXPECT_EQ(std::string(GetLastErrorText()), "no audio in " + (dir / "in.wav"));
    EXPECT_FALSE(ts::FileExists(dir / "out.wav"));
}

// Data lengths of whole reading blocks (10240 frames of 16-bit stereo) and
// others: the bytes waiting in the writer's input at the end are converted
// too. Upsampling makes the writer's chunk differ from the reader's block.
TEST_F(WavConversion, WholeReadingBlocksLoseNoSample)
{
    for (int frames : {10240, 20480, 40960, 40961, 12345}) {
        std::string source = Signal("in.wav", 44100, 2, frames);
        ASSERT_EQ(Convert(source, dir / "out.wav", 48000, 2, 16), 0) << frames;
        WavFile out = ReadHeader(dir / "out.wav");
        ExpectConsistent(out);
        double expected = frames * 48000.0 / 44100.0;
        EXPECT_NEAR(out.dataSize / 4.0, expected, 2.0) << frames;

        ASSERT_EQ(Convert(source, dir / "same.wav", 44100, 2, 16), 0);
        EXPECT_EQ(ReadHeader(dir / "same.wav").dataSize, static_cast<uint32_t>(frames) * 4) << frames;
    }
}

// What real tools write, decoded by us and by ffmpeg.
struct ToolCase {
    std::string name;
    std::string make;       // shell command; {in} and {out} stand for the paths
    int rate, channels;     // of the signal made first, and of the 16-bit output requested
    double minSnr;          // dB against ffmpeg's decode
    int blockFrames;        // one codec block: the allowed difference in length
    int maxLag;             // frames our output may be shifted by (decoder delay)
};

const ToolCase kToolCases[] = {
    {"ImaAdpcmSox", "sox {in} -e ima-adpcm {out}", 44100, 2, 60, 2041, 0},
    {"MsAdpcmSox", "sox {in} -e ms-adpcm {out}", 22050, 1, 60, 2036, 0},
    {"ImaAdpcmFfmpeg", "ffmpeg -v error -i {in} -c:a adpcm_ima_wav {out}", 44100, 2, 60, 2041, 0},
    {"MuLaw", "ffmpeg -v error -i {in} -c:a pcm_mulaw {out}", 8000, 1, 60, 1, 0},
    {"ALaw", "sox {in} -e a-law {out}", 16000, 2, 60, 1, 0},
    {"Gsm", "sox {in} -r 8000 -e gsm-full-rate {out}", 8000, 1, 40, 320, 0},
    {"Float32", "sox {in} -e floating-point -b 32 {out}", 48000, 2, 60, 1, 0},
    {"Float64", "ffmpeg -v error -i {in} -c:a pcm_f64le {out}", 44100, 1, 60, 1, 0},
    {"Pcm24", "sox {in} -b 24 {out}", 96000, 2, 60, 1, 0},
    {"Pcm32", "ffmpeg -v error -i {in} -c:a pcm_s32le {out}", 44100, 2, 60, 1, 0},
    {"Extensible51", "ffmpeg -v error -i {in} -af 'pan=5.1|c0=c0|c1=c1|c2=0.5*c0+0.5*c1|c3=0.1*c0|c4=c0|c5=c1' -c:a pcm_s16le {out}",
     44100, 6, 60, 1, 0},
    {"Extensible51Pcm24", "ffmpeg -v error -i {in} -af 'pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1' -c:a pcm_s24le {out}", 48000,
     6, 60, 1, 0},
    {"Mp3InWav", "ffmpeg -v error -i {in} -c:a libmp3lame -b:a 160k {out}", 44100, 2, 40, 1152, 1152 + 529},
};

class ToolSource : public WavConversion, public testing::WithParamInterface<ToolCase> {};

TEST_P(ToolSource, DecodesLikeFfmpeg)
{
    const ToolCase& c = GetParam();
    std::string base = Signal("base.wav", c.rate, c.channels == 6 ? 2 : c.channels, c.rate * 3 / 2);
    std::string source = dir / "in.wav";
    ASSERT_EQ(ts::Run(ts::Expand(c.make, base, source)), 0) << c.make;
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
    ASSERT_EQ(reference.channels, c.channels);

    ASSERT_EQ(Convert(source, dir / "out.wav", static_cast<uint32_t>(reference.rate),
                      static_cast<uint16_t>(reference.channels), 16),
              0)
        << GetLastErrorText();
    WavFile out = ReadHeader(dir / "out.wav");
    ExpectPcmHeader(out, static_cast<uint16_t>(reference.channels), static_cast<uint32_t>(reference.rate), 16);
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    long ourFrames = static_cast<long>(ours.samples.size()) / c.channels;
    long theirFrames = static_cast<long>(reference.samples.size()) / c.channels;
    EXPECT_LE(std::labs(ourFrames - theirFrames), c.blockFrames + c.maxLag)
        << "ours " << ourFrames << " ffmpeg " << theirFrames;
    EXPECT_GT(ts::SnrDb(reference, ours, c.maxLag), c.minSnr);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolSource, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

// Sources the resampler does not cover (more than two channels, wider
// samples) to another rate and channel count go through the conversion
// stream; compared with ffmpeg's own conversion of the same file.
TEST_F(WavConversion, WideSourcesToAnotherRateAndLayout)
{
    std::string base = Signal("base.wav", 48000, 2, 48000);
    ASSERT_EQ(ts::Run("sox " + ts::Quote(base) + " -b 24 " + ts::Quote(dir / "in24.wav")), 0);
    ASSERT_EQ(Convert(dir / "in24.wav", dir / "out.wav", 44100, 2, 24), 0) << GetLastErrorText();
    WavFile out = ReadHeader(dir / "out.wav");
    ExpectPcmHeader(out, 2, 44100, 24);
    ts::Pcm ours, reference;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(dir / "out.wav", ours));
    ASSERT_EQ(ts::Run("ffmpeg -v error -i " + ts::Quote(dir / "in24.wav") + " -ar 44100 -c:a pcm_s16le " +
                      ts::Quote(dir / "ref.wav")),
              0);
    ASSERT_TRUE(ts::ReadWav(dir / "ref.wav", reference));
    EXPECT_NEAR(static_cast<double>(ours.samples.size()), static_cast<double>(reference.samples.size()), 2 * 64);
    EXPECT_GT(ts::SnrDb(reference, ours, 64), 40.0);
}

// Broken files: -1 with the destination untouched, or what is readable
// converted into a consistent WAV; never a crash or a hang.
struct BrokenCase {
    std::string name;
    size_t at;            // offset of the patch
    std::vector<uint8_t> patch;
    size_t truncateTo;    // 0: keep the length
    bool mayConvert;      // false: must give -1
};

std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

const BrokenCase kBrokenCases[] = {
    {"TruncatedInTheData", 0, {}, 44 + 1001, true},
    {"TruncatedInTheHeader", 0, {}, 30, false},
    {"OnlyRiffHeader", 0, {}, 12, false},
    {"FormatChunkOfTwoBytes", 16, Le32(2), 0, false},
    {"ZeroChannels", 22, {0, 0}, 0, false},
    {"ZeroBlockAlignment", 32, {0, 0}, 0, false},
    {"AbsurdDataSize", 40, Le32(0xFFFFFFF0u), 0, true},
    {"AbsurdFormatSize", 16, Le32(0x7FFFFFF0u), 0, false},
    {"AbsurdRiffSize", 4, Le32(0xFFFFFFFFu), 0, true},
    {"AbsurdBlockAlignment", 32, {0xFF, 0xFF}, 0, true},
    {"AbsurdChannelCount", 22, {0xFF, 0xFF}, 0, true},
    {"ZeroRate", 24, Le32(0), 0, true},
    {"ZeroByteRate", 28, Le32(0), 0, true},
    {"ZeroBits", 34, {0, 0}, 0, true},
    {"OddBits", 34, {12, 0}, 0, true},
    {"UnknownTag", 20, {0x34, 0x12}, 0, false},
    {"NotRiff", 0, {'R', 'I', 'F', 'X'}, 0, false},
};

class BrokenSource : public WavConversion, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenSource, FailsCleanlyOrConvertsWhatIsReadable)
{
    const BrokenCase& c = GetParam();
    std::string good = Signal("good.wav", 44100, 2, 4000);
    auto bytes = ts::ReadFile(good);
    std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<long>(c.at));
    if (c.truncateTo)
        bytes.resize(c.truncateTo);
    ts::WriteFile(dir / "in.wav", bytes);
    ts::WriteFile(dir / "out.wav", std::string("the old destination"));

    int32_t result = Convert(dir / "in.wav", dir / "out.wav", 22050, 1, 16);
    EXPECT_TRUE(result == -1 || (c.mayConvert && result == 0)) << result;
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    if (result == -1) {
        auto old = ts::ReadFile(dir / "out.wav");
        EXPECT_EQ(std::string(old.begin(), old.end()), "the old destination");
        EXPECT_STRNE(GetLastErrorText(), "");
    } else {
        ExpectConsistent(ReadHeader(dir / "out.wav"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenSource, testing::ValuesIn(kBrokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(WavConversion, MissingSourceFailsAndTouchesNothing)
{
    ts::WriteFile(dir / "out.wav", std::string("old"));
    EXPECT_EQ(Convert(dir / "absent.wav", dir / "out.wav", 44100, 2, 16), -1);
    EXPECT_EQ(ts::FileSize(dir / "out.wav"), 3);
    EXPECT_NE(std::string(GetLastErrorText()).find("absent.wav"), std::string::npos) << GetLastErrorText();
}

TEST_F(WavConversion, DestinationThatCannotBeCreatedFails)
{
    std::string source = Signal("in.wav", 44100, 2, 1000);
    EXPECT_EQ(Convert(source, dir / "missing/out.wav", 44100, 2, 16), -1);
    EXPECT_NE(std::string(GetLastErrorText()).find("missing/__temp__.wav"), std::string::npos) << GetLastErrorText();
    EXPECT_FALSE(ts::FileExists(dir / "missing"));
    EXPECT_TRUE(ts::FileExists(source));
}

// A file-size limit cuts the writes short: the conversion fails and the
// partial output goes to the Trash instead of passing for a whole file.
TEST_F(WavConversion, ShortWriteFailsTheConversion)
{
    std::string source = Signal("in.wav", 44100, 2, 100000);
    ts::WriteFile(dir / "out.wav", std::string("old"));
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int32_t result = Convert(source, dir / "out.wav", 44100, 2, 16);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(ts::FileSize(dir / "out.wav"), 3);
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
    EXPECT_NE(std::string(GetLastErrorText()).find("cannot write"), std::string::npos) << GetLastErrorText();
}

} // namespace
