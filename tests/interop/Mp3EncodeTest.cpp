// MP3 output through the exported API, read back by ffprobe and mpg123:
// constant and variable bitrate, mono, a re-encode of an MP3 at another
// bitrate, and a bitrate the encoder refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../e2e/ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

constexpr double kSeconds = 2;
constexpr int kRate = 44100;
// lame's encoder delay and padding: at most two frames of difference.
constexpr long kFrameSlack = 2 * 1152;

// The exit status of ffprobe is not looked at: if it prints nothing, the result is empty and the
// caller's comparison fails. The trimming turns "mp3,44100,2,\n" into "mp3,44100,2", so CBR and
// VBR files compare with the same text.
std::string Probe(const std::string& path, const std::string& entries)
{
    std::string out;
    ts::Run("ffprobe -v error -select_streams a -show_entries " + entries + " -of csv=p=0 " + ts::Quote(path), &out);
    // A VBR stream's side data ends the line with an empty field.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ','))
        out.pop_back();
    return out;
}

struct EncodeCase {
    const char* name;
    Kind source;
    uint16_t mode; // job.mp3Mode and outputFormat.nChannels
    int32_t bitrate;
    bool vbr;
    const char* stream; // what ffprobe says: codec,rate,channels
    int32_t expectedBitrate; // ffprobe's stream bit_rate for CBR, 0 for VBR
};

const EncodeCase kCases[] = {
    {"CbrJointStereo", Kind::Wav, SONOMILL_MP3_JOINT_STEREO, 128, false, "mp3,44100,2", 128000},
    {"VbrFrom96To256", Kind::Wav, SONOMILL_MP3_JOINT_STEREO, 128, true, "mp3,44100,2", 0},
    {"Mono", Kind::Wav, SONOMILL_MP3_MONO, 64, false, "mp3,44100,1", 64000},
    {"Mp3ReencodedAtAnotherBitrate", Kind::Mp3, SONOMILL_MP3_STEREO, 96, false, "mp3,44100,2", 96000},
};

class Mp3Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Mp3Encode, IsReadAsTheJobAsked)
{
    const EncodeCase& c = GetParam();
    ts::TempDir dir;
    std::string source = dir / (std::string("in.") + ch::Name(c.source));
    ASSERT_TRUE(ch::MakeSource(c.source, source, kSeconds));
    std::string destination = dir / "out.mp3";
    ch::Job job(source, destination, Kind::Mp3);
    job.job.outputFormat.nChannels = c.mode;
    job.job.mp3Mode = c.mode;
    job.job.bitrate = c.bitrate;
    // The limits are the same for each VBR row, so a row with other limits needs new fields in
    // EncodeCase.
    if (c.vbr) {
        job.job.vbrEnabled = 1;
        job.job.vbrMinBitrate = 96;
        job.job.vbrMaxBitrate = 256;
        job.job.vbrQuality = 4;
    }
    ASSERT_EQ(job.Convert(), 0) << GetLastErrorText();

    EXPECT_EQ(Probe(destination, "stream=codec_name,sample_rate,channels"), c.stream);
    std::string layer;
    // mpg123 writes its verbose header line to stderr, hence the redirection. The pipeline's
    // status says nothing about mpg123, so only the text is checked: without a match it stays
    // empty.
    ts::Run("mpg123 -t -v " + ts::Quote(destination) + " 2>&1 | grep -o 'MPEG 1.0 L III' | head -1", &layer);
    EXPECT_EQ(layer, "MPEG 1.0 L III\n") << "not MPEG-1 Layer III";
    // The job takes kbit/s and ffprobe reports bits per second, so 128 in the job is 128000 here.
    if (c.expectedBitrate)
        EXPECT_EQ(Probe(destination, "stream=bit_rate"), std::to_string(c.expectedBitrate));
    if (c.vbr) {
        auto bytes = ts::ReadFile(destination);
        // In an MPEG-1 stereo frame Xing starts at byte 36, after the header and side information,
        // and the LAME tag 120 bytes later at 156, so 200 bytes reach both. The minimum keeps the
        // range inside a shorter file.
        std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 200));
        EXPECT_NE(head.find("Xing"), std::string::npos) << "no Xing frame first";
        EXPECT_NE(head.find("LAME"), std::string::npos) << "no LAME tag in the first frame";
        // The tolerance of 0.05 s is 2205 samples per channel, a little under two MPEG frames.
        EXPECT_NEAR(std::atof(Probe(destination, "format=duration").c_str()), kSeconds, 0.05);
    }

    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithMpg123(destination, decoded));
    long frames = static_cast<long>(decoded.samples.size()) / decoded.channels;
    long expected = static_cast<long>(kSeconds * kRate);
    // A re-encode carries the source's delay and padding too.
    long slack = c.source == Kind::Mp3 ? 2 * kFrameSlack : kFrameSlack;
    EXPECT_GE(frames, expected);
    EXPECT_LE(frames, expected + slack);
}

// gtest builds the test names from these strings, so each row's name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, Mp3Encode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(Mp3EncodeRefused, ABitrateTheEncoderRefusesFailsAndKeepsTheDestination)
{
    ts::TempDir dir;
    std::string source = dir / "in.wav";
    ASSERT_TRUE(ch::MakeSource(Kind::Wav, source, 0.5));
    std::string destination = dir / "out.mp3";
    // An existing destination lets the test tell a refused job that leaves the file alone from one
    // that has already replaced or deleted it.
    ts::WriteFile(destination, std::string("previous"));
    ch::Job job(source, destination, Kind::Mp3);
    job.job.bitrate = 7;
    EXPECT_EQ(job.Convert(), -1);
    // A return of -1 alone could come from another failure, such as an unreadable source; the word
    // in the error text ties it to the encoder's refusal.
    EXPECT_NE(std::string(GetLastErrorText()).find("refuses"), std::string::npos) << GetLastErrorText();
    auto bytes = ts::ReadFile(destination);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous");
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

} // namespace
