/*
 * Tests the Ogg Vorbis encoding stage from outside, by writing real files and reading them back
 * with ogginfo, oggdec and ffmpeg. A typical test builds a PCM format and settings, starts the
 * stage on a file in a temporary directory, feeds it a generated signal and destroys it before
 * looking at the file. That order matters: the tests send no end marker, so destruction is what
 * ends the stream. Decoded audio is compared with the source by exact sample count and by
 * signal-to-noise ratio, since lossy coding rules out equal samples. Refused jobs are checked
 * through the status and the library-wide failure text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "com/Com.h"
#include "core/LibraryState.h"
#include "encode/OggEncodeStage.h"

using sonomill::DualString;
using sonomill::LibraryState;
using sonomill::OggEncoderSettings;
using sonomill::OggEncodeStage;
using sonomill::Stage;
using sonomill::StreamBuffer;
using testing_support::Pcm;
using testing_support::TempDir;

namespace {

WAVEFORMATEX Pcm16(int channels, int rate)
{
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(channels);
    pcm.nSamplesPerSec = static_cast<DWORD>(rate);
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * channels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    return pcm;
}

// Bitrate 0 selects quality mode with the job's quality setting `quality`.
OggEncoderSettings Settings(int channels, int rate, int32_t bitrate, uint32_t quality = 0, int32_t minimum = 0,
                            int32_t maximum = 0)
{
    // The initialiser order differs from the parameter order: quality is the last field but the
    // fourth argument, ahead of the two limits. Swapping them would compile without complaint,
    // because all are integers.
    return {static_cast<uint32_t>(channels), static_cast<uint32_t>(rate), bitrate, minimum, maximum, quality};
}

// Runs the stage on `path` and delivers `samples` in pieces of the given
// sizes (bytes, repeated), as the stage in front would; the stage is left
// to the caller to destroy.
std::unique_ptr<OggEncodeStage> StartEncoder(const std::string& path, const WAVEFORMATEX& pcm,
                                             const OggEncoderSettings& settings, int32_t& status)
{
    auto stage = std::make_unique<OggEncodeStage>();
    // The output path goes in the second string, where the decoder tests pass their input path in
    // the first. The null pointer stands where those tests pass the next stage, since encoding
    // ends the chain here.
    status = stage->Run(&pcm, &settings, 10240, DualString(""), DualString(path.c_str()), 0, nullptr, 0);
    return stage;
}

// The piece sizes are used in rotation and the last piece is shortened to what remains. They need
// not be multiples of a frame, but at least one must be nonzero or the loop would never advance.
void Feed(Stage& stage, const std::vector<int16_t>& samples, std::vector<uint32_t> pieces = {40000})
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Low byte first, as 16-bit WAV PCM requires: a sample of -2 (0xFFFE) becomes FE, FF.
        bytes[2 * i] = static_cast<uint8_t>(samples[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
    StreamBuffer buffer; // like the previous stage's output: what is not taken stays
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(pieces[k % pieces.size()], bytes.size() - at));
        std::memcpy(buffer.Reserve(n), bytes.data() + at, n);
        buffer.Commit(n);
        at += n;
        // A fatal assertion in a helper leaves only the helper, so after a failed delivery the
        // calling test still runs on to its own checks.
        ASSERT_GE(Stage::Deliver(stage, buffer), 0);
    }
}

std::string OggInfo(const std::string& path, int* status = nullptr)
{
    std::string out;
    // Error output is merged into the text, so a warning is found whichever stream ogginfo prints
    // it on.
    int result = testing_support::Run("ogginfo " + testing_support::Quote(path) + " 2>&1", &out);
    if (status)
        *status = result;
    return out;
}

// Returns the text from the first occurrence of `start` to the end of that line, or an empty
// string if there is none. On a last line without a newline the length becomes huge, and substr
// cuts it at the end of the text.
std::string Line(const std::string& text, const std::string& start)
{
    size_t at = text.find(start);
    if (at == std::string::npos)
        return "";
    return text.substr(at, text.find('\n', at) - at);
}

Pcm DecodeWithOggdec(const std::string& path)
{
    Pcm pcm;
    EXPECT_TRUE(testing_support::DecodeWithOggdec(path, pcm)) << path;
    return pcm;
}

// One channel of interleaved PCM.
Pcm Channel(const Pcm& pcm, int c)
{
    Pcm one;
    one.channels = 1;
    one.rate = pcm.rate;
    // Starts at the channel's own offset and steps a whole frame: channel 1 of 3 takes samples 1,
    // 4, 7 and so on. The channel count must not be 0, or the index would stand still.
    for (size_t i = static_cast<size_t>(c); i < pcm.samples.size(); i += static_cast<size_t>(pcm.channels))
        one.samples.push_back(pcm.samples[i]);
    return one;
}

// Header type flags of the file's pages, in order.
std::vector<uint8_t> PageFlags(const std::vector<uint8_t>& bytes)
{
    bool whole = false;
    auto flags = testing_support::OggPageFlags(bytes, &whole);
    EXPECT_TRUE(whole) << "the file is a sequence of whole pages";
    return flags;
}

TEST(OggEncodeStage, MapsTheJobsQualitySetting)
{
    // The table fits one rule: divide the setting by 10 until it is below 10, add 1, divide by 10.
    // So 50 becomes 5 and gives 0.6, while 128 and 128000 both become 1.28 and give 0.228.
    struct {
        uint32_t setting;
        float quality;
    } const cases[] = {
        {0, 0.1f}, {1, 0.2f}, {4, 0.5f}, {5, 0.6f}, {9, 1.0f}, {10, 0.2f}, {50, 0.6f}, {128, 0.228f}, {128000, 0.228f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(OggEncodeStage::QualityFromSetting(c.setting), c.quality, 1e-6) << c.setting;
}

// A bitrate of 0 makes the case a quality one. Rates are in bit/s, while the text in `nominal` is
// in kb/s as ogginfo prints it.
struct EncodeCase {
    const char* name;
    int channels, rate;
    int32_t bitrate, minimum, maximum;
    uint32_t quality;
    const char* nominal; // as ogginfo reports it; null: as oggenc reports `oggencQuality`
    int oggencQuality;
};

TEST(OggEncodeStage, WritesAStreamOthersReadWithTheJobsSettings)
{
    const EncodeCase cases[] = {
        {"bitrate 128000", 2, 44100, 128000, 0, 0, 0, "Nominal bitrate: 128.000000 kb/s", 0},
        {"bitrate with limits", 2, 44100, 128000, 96000, 160000, 0, "Nominal bitrate: 128.000000 kb/s", 0},
        // Quality setting 5 is 0.6, what oggenc calls -q 6.
        {"quality 5", 2, 44100, 0, 0, 0, 5, nullptr, 6},
        {"mono quality 3", 1, 22050, 0, 0, 0, 3, nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "out.ogg";
        auto samples = testing_support::TestSignal(c.rate, c.channels, c.rate * 2);
        int32_t status = 0;
        auto stage = StartEncoder(path, Pcm16(c.channels, c.rate), Settings(c.channels, c.rate, c.bitrate, c.quality,
                                                                            c.minimum, c.maximum),
                                  status);
        ASSERT_EQ(status, 0);
        Feed(*stage, samples);
        // The file is read only after this; until then the end of the stream has not been written.
        stage.reset();

        int infoStatus = 0;
        std::string info = OggInfo(path, &infoStatus);
        EXPECT_EQ(infoStatus, 0) << info;
        EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels: " + std::to_string(c.channels) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Rate: " + std::to_string(c.rate) + "\n"), std::string::npos) << info;
        std::string nominal = c.nominal ? c.nominal : "";
        // In quality mode the nominal bitrate comes from the encoder library's own tables, so the
        // expected line is taken from oggenc coding the same samples. Its -q scale is ten times
        // the quality value: setting 3 is 0.4, hence -q 4.
        if (!c.nominal) {
            std::string wav = dir / "in.wav";
            testing_support::WriteWav16(wav, c.rate, c.channels, samples);
            ASSERT_EQ(testing_support::Run("oggenc -Q -q " + std::to_string(c.oggencQuality) + " -o " +
                                           testing_support::Quote(dir / "oggenc.ogg") + " " + testing_support::Quote(wav)),
                      0);
            nominal = Line(OggInfo(dir / "oggenc.ogg"), "Nominal bitrate:");
            ASSERT_FALSE(nominal.empty());
        }
        EXPECT_EQ(Line(info, "Nominal bitrate:"), nominal);
        // The expected limits are literals that fit the one case with limits; another such case
        // needs its own texts.
        if (c.maximum) {
            EXPECT_EQ(Line(info, "Upper bitrate:"), "Upper bitrate: 160.000000 kb/s");
            EXPECT_EQ(Line(info, "Lower bitrate:"), "Lower bitrate: 96.000000 kb/s");
        }

        Pcm decoded = DecodeWithOggdec(path);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.rate, c.rate);
        // Vorbis codes in blocks, so an exact length depends on the final granule position telling
        // the decoder where to cut the last block.
        EXPECT_EQ(decoded.samples.size(), samples.size()); // the source's length exactly
        Pcm source;
        source.channels = c.channels;
        source.rate = c.rate;
        source.samples = samples;
        EXPECT_GT(testing_support::SnrDb(source, decoded, 0), 15.0);
    }
}

TEST(OggEncodeStage, FeedsEveryChannelInItsPlace)
{
    // Each channel its own signal; ffmpeg must give every one back where it
    // was (WAV order in, Vorbis order in the stream, WAV order out). Not
    // oggdec: vorbis-tools 1.4.2 misplaces the back channels and LFE of 5.1
    // (also of oggenc's files).
    // (Not 6: libvorbisenc 1.3.7 leaks a block in its 5.1 setup, which the
    // leak checker of the sanitizer build would report against this test.)
    for (int channels : {3, 8}) {
        SCOPED_TRACE(channels);
        TempDir dir;
        std::string path = dir / "surround.ogg";
        auto samples = testing_support::TestSignal(44100, channels, 22050);
        int32_t status = 0;
        auto stage = StartEncoder(path, Pcm16(channels, 44100), Settings(channels, 44100, 0, 5), status);
        ASSERT_EQ(status, 0);
        Feed(*stage, samples);
        stage.reset();
        Pcm decoded;
        ASSERT_TRUE(testing_support::DecodeWithFfmpeg(path, decoded));
        // Fatal, because the loop below splits the decoded audio by its own channel count and
        // would compare unrelated samples if that differed.
        ASSERT_EQ(decoded.channels, channels);
        Pcm source;
        source.channels = channels;
        source.rate = 44100;
        source.samples = samples;
        for (int c = 0; c < channels; ++c)
            EXPECT_GT(testing_support::SnrDb(Channel(source, c), Channel(decoded, c), 0), 15.0) << "channel " << c;
    }
}

TEST(OggEncodeStage, KeepsPartialFramesAndNeverEndsTheStreamEarly)
{
    // Pieces that split frames, and one with less than a frame at the very
    // start: no sample may be lost or shifted into the other channel.
    TempDir dir;
    std::string path = dir / "pieces.ogg";
    auto samples = testing_support::TestSignal(44100, 2, 44100);
    int32_t status = 0;
    auto stage = StartEncoder(path, Pcm16(2, 44100), Settings(2, 44100, 128000), status);
    ASSERT_EQ(status, 0);
    // A stereo frame is 4 bytes. The first piece is half a frame, the second brings 3 bytes, the
    // third 6: one frame and 2 bytes over. A full round is 31015 bytes, 3 more than whole frames,
    // so the next round splits frames at other places.
    Feed(*stage, samples, {2, 1, 3, 1001, 7, 30001});
    stage.reset();
    // Bit 4 of the header type marks the end-of-stream page, which has to be the last one.
    EXPECT_EQ(PageFlags(testing_support::ReadFile(path)).back() & 4, 4);
    Pcm decoded = DecodeWithOggdec(path);
    EXPECT_EQ(decoded.samples.size(), samples.size());
    Pcm source;
    source.channels = 2;
    source.rate = 44100;
    source.samples = samples;
    EXPECT_GT(testing_support::SnrDb(source, decoded, 0), 15.0);
}

TEST(OggEncodeStage, EndsTheStreamWhenDestroyedPartWay)
{
    struct {
        const char* name;
        size_t frames;
    } const cases[] = {{"half a second", 22050}, {"nothing", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "part.ogg";
        int32_t status = 0;
        auto stage = StartEncoder(path, Pcm16(2, 44100), Settings(2, 44100, 0, 5), status);
        ASSERT_EQ(status, 0);
        if (c.frames)
            Feed(*stage, testing_support::TestSignal(44100, 2, static_cast<int>(c.frames)));
        stage.reset(); // as the converter does after a cancel
        auto flags = PageFlags(testing_support::ReadFile(path));
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags.back() & 4, 4) << "end-of-stream page";
        // Exactly one page may carry the mark; a second would mean the stream was ended twice.
        EXPECT_EQ(std::count_if(flags.begin(), flags.end(), [](uint8_t f) { return (f & 4) != 0; }), 1);
        // With no audio at all, libvorbis's one packet has granule position 0,
        // which ogginfo warns of (as for oggenc's output of an empty file).
        if (c.frames) {
            int infoStatus = 0;
            std::string info = OggInfo(path, &infoStatus);
            EXPECT_EQ(infoStatus, 0) << info;
        }
        // Samples are counted over both channels, so 22050 frames give 44100. With no input the
        // file must still decode, to zero samples.
        EXPECT_EQ(DecodeWithOggdec(path).samples.size(), c.frames * 2);
    }
}

TEST(OggEncodeStage, RefusesSettingsTheEncoderRejects)
{
    struct {
        const char* name;
        WAVEFORMATEX pcm;
        OggEncoderSettings settings;
    } const cases[] = {
        {"rate 1234 at a bitrate", Pcm16(2, 1234), Settings(2, 1234, 128000)},
        {"no rate", Pcm16(2, 0), Settings(2, 0, 0, 5)},
        // The route hands two-channel PCM for a job of 0 channels.
        {"0 channels, quality", Pcm16(2, 44100), Settings(0, 44100, 0, 5)},
        {"0 channels, bitrate", Pcm16(2, 44100), Settings(0, 44100, 128000)},
        {"bitrate too low", Pcm16(2, 44100), Settings(2, 44100, 1000)},
        {"bitrate too high", Pcm16(2, 44100), Settings(2, 44100, 2000000)},
        {"input of other channels", Pcm16(1, 44100), Settings(2, 44100, 128000)},
    };
    // Taken once before the loop, so a refused start that leaves a COM initialisation behind after
    // destruction shows up in its own case.
    long comBefore = CoInitializeOutstanding();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure text is shared library state; without clearing it, the message of the
        // previous case would satisfy the check below.
        LibraryState::ClearFailure();
        TempDir dir;
        std::string path = dir / "rejected.ogg";
        int32_t status = 0;
        // Even when the start is refused, the stage object is returned and must be destroyed,
        // which is why the file size and COM count are checked only after the reset.
        auto stage = StartEncoder(path, c.pcm, c.settings, status);
        EXPECT_LT(status, 0);
        EXPECT_NE(LibraryState::FailureText().find("Ogg Vorbis encoder"), std::string::npos);
        stage.reset();
        EXPECT_EQ(testing_support::FileSize(path), 0); // created, nothing encoded
        EXPECT_EQ(CoInitializeOutstanding(), comBefore);
    }
}

TEST(OggEncodeStage, FailsWhenTheFileCannotBeCreated)
{
    TempDir dir;
    // The parent directory does not exist, and the last check shows that the stage does not create
    // it to make the path work.
    std::string path = dir / "no such directory/out.ogg";
    int32_t status = 0;
    auto stage = StartEncoder(path, Pcm16(2, 44100), Settings(2, 44100, 128000), status);
    EXPECT_LT(status, 0);
    stage.reset();
    EXPECT_FALSE(testing_support::FileExists(path));
}

} // namespace
