// Real and realistic MP3 and WMA files made at test time (junk full of fake
// frame headers, ID3v2 tags in a row, files joined with cat, WMA files with
// a cover picture or a large tag, damaged files), converted to WAV by the
// sonomill command and checked against mpg123 (--no-gapless) and ffmpeg:
// rate, channels, length, content; the probe's duration against the decoded
// length; and nothing on stderr but the command's own lines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Random bytes with fake MPEG-1 Layer III headers (32000 Hz mono, 64
// kbit/s: FF FB 58 C4) sprinkled through them.
Bytes JunkWithFakeSyncs(size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes junk(length);
    for (auto& byte : junk)
        byte = static_cast<uint8_t>(random() & 0xFF);
    for (size_t at = 7; at + 4 < length; at += 97) {
        const uint8_t fake[4] = {0xFF, 0xFB, 0x58, 0xC4};
        std::copy(fake, fake + 4, junk.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return junk;
}

// An ID3v2.3 tag whose body is `body` (a picture's bytes, say).
Bytes Id3(const Bytes& body)
{
    size_t n = body.size();
    Bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                 uint8_t(n & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// Pearson correlation of channel 0 of `a` and `b` over `frames` frames from
// `fromA` and `fromB`, at the best lag within +-8 frames.
double Correlation(const ts::Pcm& a, size_t fromA, const ts::Pcm& b, size_t fromB, size_t frames)
{
    double best = -1;
    for (int lag = -8; lag <= 8; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 16; i + 16 < frames; ++i) {
            size_t ia = fromA + i;
            size_t ib = fromB + i + lag;
            if (ia * a.channels >= a.samples.size() || ib * b.channels >= b.samples.size())
                break;
            double x = a.samples[ia * a.channels];
            double y = b.samples[ib * b.channels];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

size_t Frames(const ts::Pcm& pcm) { return pcm.channels ? pcm.samples.size() / pcm.channels : 0; }

struct Converted {
    int exit = -1;
    std::string stderrText;
    ts::Pcm pcm;
    bool wrote = false;
};

Converted ConvertWithCommand(const ts::TempDir& dir, const std::string& source)
{
    Converted result;
    std::string out = dir / "out.wav";
    std::string err = dir / "err.txt";
    // --no-gapless: compared with mpg123 --no-gapless, every frame whole.
    result.exit = ts::Run(ts::Quote(ts::BinDir() + "sonomill") + " convert -q --no-gapless " + ts::Quote(source) +
                          " " + ts::Quote(out) + " --to wav 2>" + ts::Quote(err));
    Bytes text = ts::ReadFile(err);
    result.stderrText.assign(text.begin(), text.end());
    result.wrote = ts::FileExists(out);
    if (result.wrote)
        ts::ReadWav(out, result.pcm);
    return result;
}

int64_t ProbedDurationMs(const std::string& path)
{
    SonomillSourceInfo info{};
    auto wide = ts::Utf16(path);
    return GetSourceInfo(wide.c_str(), &info) == 0 ? info.durationMs : -2;
}

// An MP3 whose audio is one fixture (mpg123's decode of it the reference),
// behind what `wrap` puts around its bytes.
struct WrappedCase {
    const char* name;
    const char* fixture;
    std::function<Bytes(const Bytes&)> wrap;
};

void PrintTo(const WrappedCase& c, std::ostream* os) { *os << c.name; }

std::vector<WrappedCase> WrappedCases()
{
    Bytes picture = JunkWithFakeSyncs(5000, 2); // a picture's bytes are as good as random
    return {
        {"JunkWithFakeSyncsBefore", "mp3/cbr_stereo_44100.mp3",
         [](const Bytes& mp3) { return ts::Concat({JunkWithFakeSyncs(3000, 1), mp3}); }},
        {"TwoId3v2TagsTheSecondWithAPicture", "mp3/cbr_stereo_44100.mp3",
         [picture](const Bytes& mp3) { return ts::Concat({Id3(Bytes(40, 0)), Id3(picture), mp3}); }},
        {"TagThenJunk", "mp3/mono_mpeg2_22050.mp3",
         [](const Bytes& mp3) { return ts::Concat({Id3(Bytes(100, 0)), JunkWithFakeSyncs(2000, 3), mp3}); }},
        {"VbrWithoutXingHeader", "mp3/vbr_xing.mp3",
         [](const Bytes& mp3) {
             // The Xing frame (the first, right behind no tag) removed.
             uint32_t length = 0;
             for (size_t i = 1; i + 4 < mp3.size(); ++i)
                 if (mp3[i] == 0xFF && (mp3[i + 1] & 0xE0) == 0xE0) {
                     length = static_cast<uint32_t>(i);
                     break;
                 }
             return Bytes(mp3.begin() + length, mp3.end());
         }},
    };
}

class WrappedMp3 : public testing::TestWithParam<WrappedCase> {};

TEST_P(WrappedMp3, DecodesAsTheBareStreamDoes)
{
    ts::TempDir dir;
    const WrappedCase& c = GetParam();
    Bytes bare = ts::ReadFile(ts::FixturePath(c.fixture));
    std::string source = dir / "in.mp3";
    ts::WriteFile(source, c.wrap(bare));
    ts::Pcm reference;
    ASSERT_TRUE(ts::DecodeWithMpg123(source, reference));

    Converted ours = ConvertWithCommand(dir, source);
    ASSERT_EQ(ours.exit, 0) << ours.stderrText;
    EXPECT_EQ(ours.stderrText, "");
    EXPECT_EQ(ours.pcm.rate, reference.rate);
    EXPECT_EQ(ours.pcm.channels, reference.channels);
    EXPECT_NEAR(double(Frames(ours.pcm)), double(Frames(reference)), 1152);
    EXPECT_GT(Correlation(reference, 0, ours.pcm, 0, std::min(Frames(reference), Frames(ours.pcm))), 0.999);
    int64_t decodedMs = int64_t(Frames(ours.pcm)) * 1000 / ours.pcm.rate;
    EXPECT_NEAR(double(ProbedDurationMs(source)), double(decodedMs), 30);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrappedMp3, testing::ValuesIn(WrappedCases()),
                         [](const testing::TestParamInfo<WrappedCase>& i) { return std::string(i.param.name); });

TEST(RealFiles, JoinedMp3sComeOutWholeInTheFirstFormat)
{
    // 22050 Hz mono, then 44100 Hz stereo, joined with cat: the whole source
    // at 22050 Hz mono, as ffmpeg gives it.
    ts::TempDir dir;
    std::string first = ts::FixturePath("mp3/mono_mpeg2_22050.mp3");
    std::string second = ts::FixturePath("mp3/cbr_stereo_44100.mp3");
    std::string joined = dir / "joined.mp3";
    ts::WriteFile(joined, ts::Concat({ts::ReadFile(first), ts::ReadFile(second)}));
    ts::Pcm a, b;
    ASSERT_TRUE(ts::DecodeWithMpg123(first, a));
    std::string secondMono = dir / "second.wav";
    ASSERT_EQ(ts::Run("mpg123 -q --no-gapless -r 22050 -m -w " + ts::Quote(secondMono) + " " + ts::Quote(second)),
              0);
    ASSERT_TRUE(ts::ReadWav(secondMono, b));

    Converted ours = ConvertWithCommand(dir, joined);
    ASSERT_EQ(ours.exit, 0) << ours.stderrText;
    EXPECT_EQ(ours.pcm.rate, 22050);
    EXPECT_EQ(ours.pcm.channels, 1);
    // The second file's Info frame decodes as one more frame in mid-stream.
    EXPECT_NEAR(double(Frames(ours.pcm)), double(Frames(a) + Frames(b)), 1152 / 2 + 8);
    EXPECT_GT(Correlation(a, 0, ours.pcm, 0, Frames(a)), 0.999);
    size_t tail = Frames(b) - 4000;
    EXPECT_GT(Correlation(b, Frames(b) - tail, ours.pcm, Frames(ours.pcm) - tail, tail - 600), 0.97);
    int64_t decodedMs = int64_t(Frames(ours.pcm)) * 1000 / 22050;
    EXPECT_NEAR(double(ProbedDurationMs(joined)), double(decodedMs), 40);
}

TEST(RealFiles, JunkWithFakeSyncsAloneFailsAndLeavesNoDestination)
{
    ts::TempDir dir;
    std::string source = dir / "junk.mp3";
    ts::WriteFile(source, JunkWithFakeSyncs(20000, 4));
    Converted ours = ConvertWithCommand(dir, source);
    EXPECT_NE(ours.exit, 0);
    EXPECT_FALSE(ours.wrote);
    // No confirmed frame: the content is of no kind, whatever the name says.
    EXPECT_NE(ours.stderrText.find("not a WAV, MP3, WMA or Ogg Vorbis file"), std::string::npos) << ours.stderrText;
}

// A WMA file made by ffmpeg, with mutagen's tag attributes added.
bool MakeTaggedWma(const ts::TempDir& dir, const std::string& path, const std::string& attribute)
{
    std::string wav = dir / "tone.wav";
    ts::WriteWav16(wav, 44100, 2, ts::TestSignal(44100, 2, 88200));
    if (ts::Run("ffmpeg -nostdin -v error -y -i " + ts::Quote(wav) + " -c:a wmav2 -b:a 128k " + ts::Quote(path)) != 0)
        return false;
    std::string script = "import sys\nfrom mutagen.asf import ASF, ASFByteArrayAttribute\nf = ASF(sys.argv[1])\n" +
                         attribute + "\nf.save()\n";
    ts::WriteFile(dir / "tag.py", script);
    return ts::Run("/usr/bin/python3 " + ts::Quote(dir / "tag.py") + " " + ts::Quote(path) + " 2>&1") == 0;
}

TEST(RealFiles, WmaWithACoverPictureOrALargeTagDecodesAndKeepsItsDuration)
{
    if (ts::Run("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "mutagen not installed";
    const char* attributes[] = {
        // WM/Picture: type 3 (front cover), MIME type, description, data.
        "pic = bytes([3]) + (8192).to_bytes(4, 'little') + 'image/jpeg\\0'.encode('utf-16-le') + "
        "'\\0'.encode('utf-16-le') + bytes([0xFF, 0xD8, 0xFF, 0xE2]) * 2048\n"
        "f['WM/Picture'] = [ASFByteArrayAttribute(pic)]",
        "f['WM/Lyrics'] = ['la ' * 7000]",
    };
    for (const char* attribute : attributes) {
        SCOPED_TRACE(attribute);
        ts::TempDir dir;
        std::string source = dir / "in.wma";
        ASSERT_TRUE(MakeTaggedWma(dir, source, attribute));
        ts::Pcm reference;
        ASSERT_TRUE(ts::DecodeWithFfmpeg(source, reference));
        Converted ours = ConvertWithCommand(dir, source);
        ASSERT_EQ(ours.exit, 0) << ours.stderrText;
        EXPECT_EQ(ours.stderrText, "");
        EXPECT_EQ(ours.pcm.rate, 44100);
        EXPECT_EQ(ours.pcm.channels, 2);
        EXPECT_EQ(Frames(ours.pcm), Frames(reference));
        EXPECT_GT(Correlation(reference, 0, ours.pcm, 0, Frames(reference)), 0.999);
        // The header's play duration (less the preroll) spans the decoded
        // audio to within a block.
        int64_t decodedMs = int64_t(Frames(ours.pcm)) * 1000 / 44100;
        EXPECT_NEAR(double(ProbedDurationMs(source)), double(decodedMs), 60);
    }
}

TEST(RealFiles, DamagedFilesConvertWithoutAWordFromTheCodecLibraries)
{
    ts::TempDir dir;
    std::mt19937 random(5);
    std::string wav = dir / "tone.wav";
    ts::WriteWav16(wav, 44100, 2, ts::TestSignal(44100, 2, 88200));
    ASSERT_EQ(ts::Run("ffmpeg -nostdin -v error -y -i " + ts::Quote(wav) + " -c:a wmav2 " + ts::Quote(dir / "a.wma")),
              0);
    for (auto [name, bytes] : {std::pair<std::string, Bytes>{"damaged.mp3", ts::ReadFile(ts::FixturePath(
                                                                                 "mp3/cbr_stereo_44100.mp3"))},
                               {"damaged.wma", ts::ReadFile(dir / "a.wma")}}) {
        SCOPED_TRACE(name);
        for (size_t at = 6000; at + 40 < bytes.size(); at += 613)
            for (size_t k = 0; k < 40; ++k)
                bytes[at + k] = static_cast<uint8_t>(random() & 0xFF);
        std::string source = dir / name;
        ts::WriteFile(source, bytes);
        Converted ours = ConvertWithCommand(dir, source);
        EXPECT_EQ(ours.exit, 0);
        EXPECT_EQ(ours.stderrText, "");
        EXPECT_GT(Frames(ours.pcm), 44100u / 2);
    }
}

} // namespace
