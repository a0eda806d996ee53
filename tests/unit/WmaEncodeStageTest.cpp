// The WMA last stage and its writer: sample times, the last buffer, the end
// of the stream, and what happens when the profile or the writer cannot be
// set up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "com/Com.h"
#include "encode/WmaEncodeStage.h"
#include "encode/WmaProfile.h"
#include "encode/WmaWriter.h"
#include "ui/UserInterface.h"

using namespace sonomill;
namespace ts = testing_support;

namespace {

// Derives the dependent fields from 16-bit samples: 2 channels at 44100 Hz give 4 bytes a frame
// and 176400 bytes a second, the divisor behind the expected sample times.
WAVEFORMATEX Pcm(WORD channels, DWORD rate)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The stream asked for, as the route builds it from the job.
WmaProfileRequest Job(WORD channels, DWORD rate, DWORD kbps)
{
    // The request counts bits per second, so 128 becomes 128000, the unit in which Probe reports
    // the finished stream.
    return {kbps * 1000, WAVE_FORMAT_WMAUDIO2, rate, channels};
}

// `bytes` is a byte count, not a sample count, and must not exceed twice `samples.size()`. Every
// call copies from the start of `samples`, so repeated calls append the same stretch again.
void Append(StreamBuffer& buffer, const std::vector<int16_t>& samples, size_t bytes)
{
    std::memcpy(buffer.Reserve(static_cast<uint32_t>(bytes)), samples.data(), bytes);
    buffer.Commit(static_cast<uint32_t>(bytes));
}

// Collects the text of every message box so that a test can tell a failure that is shown from one
// that is only returned.
class WmaEncode : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageBoxHook([this](const std::string&, const std::string& text) { shown.push_back(text); });
    }
    void TearDown() override
    {
        // The hook holds `this`, so it has to be taken out before the fixture is destroyed.
        SetMessageBoxHook({});
        // Stages and writers local to a test body are already destroyed here, so a depth above
        // zero means a COM initialisation was left unbalanced.
        EXPECT_EQ(CoInitializeDepth(), 0);
    }

    int32_t Start(WmaEncodeStage& stage, const WAVEFORMATEX& in, const WmaProfileRequest& job,
                  const std::string& path)
    {
        // The 10240 becomes the stage's InputChunk, against which Process recognises a short, last
        // buffer. There is no next stage, because this one writes the file itself.
        return stage.Run(&in, &job, 10240, DualString(""), DualString(ts::Utf16(path).c_str()), 0, nullptr, 0);
    }

    // What ffprobe says of the stream, "" when it cannot read the file.
    std::string Probe(const std::string& path)
    {
        std::string out;
        // The output is one line of bare values, and ffprobe's own errors are dropped, so a failed
        // probe shows up as a mismatch in the caller's comparison.
        ts::Run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate "
                "-of csv=p=0 " + ts::Quote(path) + " 2>/dev/null",
                &out);
        return out;
    }

    ts::TempDir dir;
    std::vector<std::string> shown;
};

TEST_F(WmaEncode, SampleTimesCountTheBytesWrittenAndTheLastBufferEndsTheFile)
{
    std::string path = dir / "out.wma";
    WmaProfileRequest request{64000, WAVE_FORMAT_WMAUDIO2, 44100, 2};
    IWMProfile* profile = nullptr;
    ASSERT_EQ(BuildWmaProfile(&request, &profile), S_OK);
    WAVEFORMATEX pcm = Pcm(2, 44100);
    WmaWriter writer;
    ASSERT_EQ(writer.Setup(ts::Utf16(path).c_str(), profile, &pcm), S_OK);
    // The test gives up its reference before the first write; the writer has to manage without it
    // from here on.
    profile->Release();

    auto signal = ts::TestSignal(44100, 2, 44100);
    StreamBuffer in;
    Append(in, signal, 10240);
    EXPECT_EQ(writer.WriteBuffer(in, false), S_OK);
    EXPECT_EQ(in.Length(), 0u);
    EXPECT_EQ(writer.SampleTime(), 580498u); // 10240 * 10^7 / 176400, remainder dropped
    Append(in, signal, 10240);
    EXPECT_EQ(writer.WriteBuffer(in, false), S_OK);
    // The remainder is dropped for each buffer, not once for the total: 20480 bytes in one piece
    // would give 1160997, while two buffers give 1160996.
    EXPECT_EQ(writer.SampleTime(), 2 * 580498u);
    Append(in, signal, 4000);
    EXPECT_EQ(writer.WriteBuffer(in, true), S_OK);
    // The file is complete before the writer goes.
    EXPECT_EQ(Probe(path), "wmav2,44100,2,64000\n");
    Append(in, signal, 400);
    // Once the last buffer has gone through, further data is refused, yet Finish still succeeds.
    EXPECT_EQ(writer.WriteBuffer(in, false), NS_E_INVALID_REQUEST);
    EXPECT_EQ(writer.Finish(), S_OK);
    EXPECT_TRUE(shown.empty());
}

TEST_F(WmaEncode, StageWritesTheJobsFormatAndEndsAtTheShortBuffer)
{
    std::string path = dir / "out.wma";
    WmaEncodeStage stage;
    ASSERT_EQ(Start(stage, Pcm(1, 22050), Job(1, 22050, 32), path), 0);
    EXPECT_EQ(stage.InputChunk(), 10240u);
    auto signal = ts::TestSignal(22050, 1, 22050);
    StreamBuffer buffer, unused;
    Append(buffer, signal, 10240);
    EXPECT_EQ(stage.Process(buffer, unused), S_OK); // exactly a chunk: not the last
    Append(buffer, signal, 4000);
    // 4000 bytes are fewer than the chunk of 10240, so this call completes the file, and the probe
    // can read it before Drain runs.
    EXPECT_EQ(stage.Process(buffer, unused), S_OK);
    EXPECT_EQ(Probe(path), "wmav2,22050,1,32000\n");
    EXPECT_EQ(stage.Drain(unused), S_OK); // harmless after the last buffer
    EXPECT_EQ(unused.Length(), 0u);
}

TEST_F(WmaEncode, WithoutAChunkTheEndOfTheStreamCompletesTheFile)
{
    std::string path = dir / "out.wma";
    WmaEncodeStage stage;
    ASSERT_EQ(Start(stage, Pcm(2, 44100), Job(2, 44100, 128), path), 0);
    // With a chunk of 0 no length counts as short, so none of the four buffers ends the file and
    // Drain has to do it.
    stage.SetInputChunk(0);
    auto signal = ts::TestSignal(44100, 2, 22050);
    StreamBuffer buffer, unused;
    for (int i = 0; i < 4; ++i) {
        Append(buffer, signal, 4000);
        EXPECT_EQ(stage.Process(buffer, unused), S_OK);
    }
    EXPECT_EQ(stage.Drain(unused), S_OK);
    EXPECT_EQ(Probe(path), "wmav2,44100,2,128000\n");
    // All 4000 frames are in the file before the stage goes.
    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithFfmpeg(path, decoded));
    size_t frames = decoded.samples.size() / 2;
    // Rounded up to whole codec frames, and the frame that completes the last.
    EXPECT_GE(frames, 4000u + 2048u);
    // The 16000 bytes make 4000 stereo frames. Two codec frames of 2048 cover them and one more
    // completes the last, giving 6144, which lies between 6048 and 8096.
    EXPECT_LT(frames, 4000u + 2 * 2048u);
}

TEST_F(WmaEncode, NoMatchingCodecFormatFailsTheStartAndShowsNothing)
{
    struct Case {
        WORD channels;
        DWORD kbps;
    };
    // Only the requested stream varies, while the PCM input stays valid. 127 kbit/s shows that a
    // bitrate close to an offered one is not accepted in its place.
    for (const Case& c : {Case{0, 128}, Case{2, 127}, Case{2, 0}, Case{7, 128}}) {
        WmaEncodeStage stage;
        EXPECT_EQ(Start(stage, Pcm(2, 44100), Job(c.channels, 44100, c.kbps), dir / "out.wma"),
                  NS_E_AUDIO_CODEC_NOT_INSTALLED)
            << c.channels << " " << c.kbps;
        // The format search fails before any output file is created.
        EXPECT_FALSE(ts::FileExists(dir / "out.wma"));
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(WmaEncode, WriterThatCannotBeginWritingFailsEveryBuffer)
{
    // BeginWriting's failure is returned, not shown; Run still succeeds.
    WmaEncodeStage stage;
    ASSERT_EQ(Start(stage, Pcm(2, 44100), Job(2, 44100, 128), dir / "no/such/dir/out.wma"), 0);
    StreamBuffer buffer, unused;
    Append(buffer, ts::TestSignal(44100, 2, 4096), 10240);
    // The failed start only surfaces here, so a caller cannot rely on Run's result to know that
    // the file can be written.
    EXPECT_EQ(stage.Process(buffer, unused), NS_E_NOT_CONFIGURED);
    EXPECT_LT(stage.Drain(unused), 0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(WmaEncode, WriterSetupFailuresUpToTheFileNameAreShown)
{
    // A profile without a stream: the writer refuses it.
    IWMProfileManager* manager = nullptr;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    IWMProfile* empty = nullptr;
    ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_4_0, &empty), S_OK);
    manager->Release();
    WAVEFORMATEX pcm = Pcm(2, 44100);
    WmaWriter writer;
    EXPECT_EQ(writer.Setup(ts::Utf16(dir / "out.wma").c_str(), empty, &pcm), NS_E_INVALID_PROFILE);
    empty->Release();
    // Setup both returns the code and shows its text, in exactly one box.
    EXPECT_EQ(shown, std::vector<std::string>{"The Profile is invalid"});
    StreamBuffer buffer;
    Append(buffer, ts::TestSignal(44100, 2, 4096), 1024);
    EXPECT_EQ(writer.WriteBuffer(buffer, true), NS_E_NOT_CONFIGURED);
    // Close succeeds even on a writer whose Setup failed.
    EXPECT_EQ(writer.Close(), 0);
}

} // namespace
