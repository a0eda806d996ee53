// The MP3 source stage driving a test last stage that keeps what it is
// given: decoded PCM against mpg123, progress, failures, damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "core/LibraryState.h"
#include "decode/Mp3DecodeStage.h"

namespace ts = testing_support;
using sonomill::DualString;
using sonomill::Mp3DecodeStage;
using sonomill::Stage;
using sonomill::StreamBuffer;

namespace {

using Bytes = std::vector<uint8_t>;

// The last stage: takes any amount, keeps every byte it is asked to write
// and the source's progress at each write.
class KeepingStage : public Stage {
public:
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override
    {
        std::memcpy(out.Reserve(in.Length()), in.Data(), in.Length());
        out.Commit(in.Length());
        in.Consume(in.Length());
        return 0;
    }
    int32_t WriteOutput(StreamBuffer& out) override
    {
        if (out.Length() > 0) {
            written.insert(written.end(), out.Data(), out.Data() + out.Length());
            progressAtWrite.push_back(source ? source->Progress() : 0);
            if (onWrite)
                onWrite();
        }
        out.Consume(out.Length());
        return 0;
    }
    Stage* source = nullptr;
    Bytes written;
    std::vector<int32_t> progressAtWrite;
    std::function<void()> onWrite;
};

struct Result {
    int32_t status = 0;
    Bytes pcm;
    std::vector<int32_t> progress;
    int32_t finalProgress = 0;
};

Result Decode(const std::string& path, const std::function<void(Mp3DecodeStage&, KeepingStage&)>& setUp = {},
              const WAVEFORMATEX* announced = nullptr)
{
    KeepingStage sink;
    Mp3DecodeStage stage;
    sink.source = &stage;
    if (setUp)
        setUp(stage, sink);
    Result result;
    sonomill::LibraryState::ClearFailure();
    result.status = stage.Run(nullptr, announced, 10240, DualString(ts::Utf16(path).c_str()), DualString(""),
                              sink.InputChunk(), &sink, 0);
    result.pcm = sink.written;
    result.progress = sink.progressAtWrite;
    result.finalProgress = stage.Progress();
    return result;
}

ts::Pcm Mpg123Reference(const std::string& path, const std::string& options = "")
{
    ts::Pcm pcm;
    EXPECT_TRUE(ts::DecodeWithMpg123(path, pcm, options));
    return pcm;
}


class Mp3DecodeStageFixture : public testing::TestWithParam<ts::Mp3Fixture> {};

TEST_P(Mp3DecodeStageFixture, HandsOnWhatMpg123Decodes)
{
    std::string path = ts::FixturePath(GetParam().file);
    ts::Pcm reference = Mpg123Reference(path);
    ASSERT_FALSE(reference.samples.empty());
    Result result = Decode(path);
    EXPECT_GE(result.status, 0);
    ts::Pcm ours = ts::Pcm16(result.pcm, reference.rate, reference.channels);
    long long frameSamples = static_cast<long long>(GetParam().samplesPerFrame) * reference.channels;
    EXPECT_NEAR(static_cast<long long>(ours.samples.size()), static_cast<long long>(reference.samples.size()),
                frameSamples);
    EXPECT_GT(ts::SnrDb(reference, ours), 90.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp3DecodeStageFixture,
                         testing::ValuesIn(ts::kMp3Fixtures), ts::Mp3FixtureName);

TEST(Mp3DecodeStage, ProgressFromBytesReadAndTheBitrate)
{
    std::string path = ts::FixturePath("mp3/cbr_stereo_44100.mp3");
    Result result = Decode(path);
    ASSERT_GE(result.progress.size(), 2u);
    // 16384 bytes x 8 / 128 kbit/s after the first block.
    EXPECT_EQ(result.progress[0], 1024);
    // make_mp3.sh made the file from 1.5 s of audio at 128 kbit/s; lame adds
    // its delay, pads to a whole frame and puts an Info frame in front: at
    // most four frames of 26 ms more.
    EXPECT_GE(result.finalProgress, 1500);
    EXPECT_LE(result.finalProgress, 1500 + 4 * 27);
    // And the progress ends where the decoded audio ends (the Info frame,
    // which decodes to nothing, aside).
    double decodedMs = 1000.0 * static_cast<double>(result.pcm.size()) / 4 / 44100;
    EXPECT_NEAR(result.finalProgress, decodedMs, 27 + 1);
    // Whole frames only: 1152 stereo samples each.
    EXPECT_EQ(result.pcm.size() % 4608, 0u);
}

TEST(Mp3DecodeStage, VariableBitrateProgressComesCloseToTheDuration)
{
    for (const char* file : {"mp3/vbr_xing.mp3", "mp3/mono_mpeg2_22050.mp3"}) {
        SCOPED_TRACE(file);
        std::string path = ts::FixturePath(file);
        ts::Pcm reference = Mpg123Reference(path);
        double ms = 1000.0 * reference.samples.size() / reference.channels / reference.rate;
        Result result = Decode(path);
        EXPECT_NEAR(result.finalProgress, ms, ms * 0.05);
    }
}

TEST(Mp3DecodeStage, TagBytesNeverReachTheDecoder)
{
    // The ID3v2 tag of the fixture, put in front of a file that has none,
    // changes nothing; and the progress counts from the first frame.
    ts::TempDir dir;
    Bytes tagged = ts::ReadFile(ts::FixturePath("mp3/id3v2.mp3"));
    Bytes plain = ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    uint32_t tagSize = (((tagged[6] * 128u + tagged[7]) * 128u + tagged[8]) * 128u + tagged[9]) + 10u;
    Bytes file(tagged.begin(), tagged.begin() + tagSize);
    file.insert(file.end(), plain.begin(), plain.end());
    ts::WriteFile(dir / "tagged.mp3", file);
    Result withTag = Decode(dir / "tagged.mp3");
    Result without = Decode(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    EXPECT_EQ(withTag.pcm, without.pcm);
    EXPECT_EQ(withTag.finalProgress, without.finalProgress);
}

TEST(Mp3DecodeStage, FramesBehindJunkInTheLastBlockAreHandedOn)
{
    // 362 Layer I frames of 136 bytes (the last full block ends 80 bytes
    // into frame 362), 3000 zero bytes, 20 more frames: the junk and the
    // frames behind it lie in the final short block.
    ts::TempDir dir;
    Bytes frames = ts::ReadFile(ts::FixturePath("mp3/layer1.mp3"));
    ASSERT_EQ(frames.size(), 13600u);
    Bytes file;
    for (int i = 0; i < 3; ++i)
        file.insert(file.end(), frames.begin(), frames.end());
    file.insert(file.end(), frames.begin(), frames.begin() + 62 * 136);
    file.insert(file.end(), 3000, 0);
    file.insert(file.end(), frames.begin(), frames.begin() + 20 * 136);
    ASSERT_GT(file.size(), 3 * 16384u);
    ts::WriteFile(dir / "junk.mp3", file);

    Result result = Decode(dir / "junk.mp3");
    EXPECT_GE(result.status, 0);
    EXPECT_EQ(result.pcm.size(), 382u * 768u);
    ts::Pcm reference = Mpg123Reference(dir / "junk.mp3", "--resync-limit -1");
    EXPECT_EQ(result.pcm.size(), reference.samples.size() * 2);
    EXPECT_GT(ts::SnrDb(reference, ts::Pcm16(result.pcm, 44100, 1)), 90.0);
}

TEST(Mp3DecodeStage, DrainAfterTheEndIsHarmless)
{
    Mp3DecodeStage stage;
    KeepingStage sink;
    std::string path = ts::FixturePath("mp3/truncated.mp3");
    ASSERT_GE(stage.Run(nullptr, nullptr, 10240, DualString(ts::Utf16(path).c_str()), DualString(""), 0, &sink, 0),
              0);
    StreamBuffer out;
    EXPECT_EQ(stage.Drain(out), 0);
    EXPECT_EQ(out.Length(), 0u); // the cut-off last frame gives nothing
    EXPECT_FALSE(sink.written.empty());
}

TEST(Mp3DecodeStage, SourceThatCannotBeOpenedFails)
{
    ts::TempDir dir;
    sonomill::LibraryState::ClearFailure();
    Result result = Decode(dir / "missing.mp3");
    EXPECT_LT(result.status, 0);
    EXPECT_TRUE(result.pcm.empty());
    EXPECT_NE(sonomill::LibraryState::FailureText().find("missing.mp3"), std::string::npos);
}

TEST(Mp3DecodeStage, FileWithoutFramesFailsWithoutPcm)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "text.mp3", std::string(50000, 'x'));
    Result result = Decode(dir / "text.mp3");
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.pcm.empty());
    EXPECT_EQ(result.finalProgress, 0);
}

TEST(Mp3DecodeStage, LaterSegmentIsConvertedToTheFirstFormat)
{
    ts::TempDir dir;
    Bytes stereo = ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    Bytes mono = ts::ReadFile(ts::FixturePath("mp3/mono_mpeg2_22050.mp3"));
    Bytes file = stereo;
    file.insert(file.end(), mono.begin(), mono.end());
    ts::WriteFile(dir / "both.mp3", file);
    Result first = Decode(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    Result second = Decode(ts::FixturePath("mp3/mono_mpeg2_22050.mp3"));
    Result both = Decode(dir / "both.mp3");
    EXPECT_GE(both.status, 0);
    EXPECT_TRUE(std::equal(first.pcm.begin(), first.pcm.end(), both.pcm.begin()));
    // The mono 22050 Hz frames come out as 44100 Hz stereo: four times their
    // bytes (the second file's Info frame, in mid-stream, decodes as one
    // more frame of 576 samples).
    size_t expected = first.pcm.size() + 4 * (second.pcm.size() + 1152);
    EXPECT_NEAR(double(both.pcm.size()), double(expected), 4.0 * 4);
    // Every other frame of the tail, left channel, is the segment as decoded
    // alone (past the first frames, which still overlap the stereo ones in
    // the decoder): counted from the end, the doubled segment's input frames
    // are its odd frames, the resampler's tail frame being the last.
    size_t tailFrames = (second.pcm.size() - 4 * 1152) / 2;
    ts::Pcm alone = ts::Pcm16(Bytes(second.pcm.end() - tailFrames * 2, second.pcm.end()), 22050, 1);
    ts::Pcm tail = ts::Pcm16(Bytes(both.pcm.end() - tailFrames * 8, both.pcm.end()), 44100, 2);
    ts::Pcm taken{22050, 1, 16, {}};
    for (size_t i = 2; i < tail.samples.size(); i += 4)
        taken.samples.push_back(tail.samples[i]);
    EXPECT_GT(ts::SnrDb(alone, taken, 2), 40.0);
}

TEST(Mp3DecodeStage, AudioInAnotherFormatThanAnnouncedFails)
{
    // Told 32000 Hz mono (as a header found in junk would say), the stage
    // refuses 44100 Hz stereo audio rather than hand it on mislabelled.
    WAVEFORMATEX announced{};
    announced.wFormatTag = 1;
    announced.nChannels = 1;
    announced.nSamplesPerSec = 32000;
    announced.wBitsPerSample = 16;
    Result result = Decode(ts::FixturePath("mp3/cbr_stereo_44100.mp3"), nullptr, &announced);
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.pcm.empty());
    EXPECT_NE(sonomill::LibraryState::FailureText().find("44100 Hz 2 channels, not as the 32000 Hz mono"),
              std::string::npos)
        << sonomill::LibraryState::FailureText();
}

TEST(Mp3DecodeStage, CancelEndsAfterTheBlockInProgressAndKeepsItsAudio)
{
    // Three copies of the fixture back to back: five blocks.
    ts::TempDir dir;
    Bytes once = ts::ReadFile(ts::FixturePath("mp3/cbr_stereo_44100.mp3"));
    Bytes thrice;
    for (int i = 0; i < 3; ++i)
        thrice.insert(thrice.end(), once.begin(), once.end());
    std::string path = dir / "long.mp3";
    ts::WriteFile(path, thrice);
    Result whole = Decode(path);
    Result cancelled = Decode(path, [](Mp3DecodeStage& stage, KeepingStage& sink) {
        sink.onWrite = [&stage] { stage.Cancel(); };
    });
    EXPECT_GE(cancelled.status, 0);
    EXPECT_GT(cancelled.pcm.size(), 0u);
    EXPECT_LT(cancelled.pcm.size(), whole.pcm.size());
    EXPECT_TRUE(std::equal(cancelled.pcm.begin(), cancelled.pcm.end(), whole.pcm.begin()));
    // The cancel came after the first block; the second one was the last
    // read, and its frames were handed on too: two blocks of 16384 bytes at
    // 128 kbit/s are 2048 ms.
    EXPECT_EQ(cancelled.finalProgress, 2048);
    EXPECT_GE(cancelled.pcm.size(), 4608u * (2 * 16384 / 418 - 1));
}

TEST(Mp3DecodeStage, PausedRunWaitsAndResumes)
{
    std::string path = ts::FixturePath("mp3/cbr_stereo_44100.mp3");
    Result whole = Decode(path);
    std::thread resumer;
    Result paused = Decode(path, [&resumer](Mp3DecodeStage& stage, KeepingStage& sink) {
        sink.onWrite = [&stage, &sink, &resumer] {
            if (resumer.joinable())
                return;
            stage.TogglePause();
            resumer = std::thread([&stage] {
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
                stage.TogglePause();
            });
            (void)sink;
        };
    });
    resumer.join();
    EXPECT_GE(paused.status, 0);
    EXPECT_EQ(paused.pcm, whole.pcm);
}

TEST(Mp3DecodeStage, RandomAndCutFilesNeverCrashOrHang)
{
    ts::TempDir dir;
    std::mt19937 random(20240611);
    std::vector<Bytes> files;
    for (size_t size : {size_t(1), size_t(3), size_t(4), size_t(500), size_t(16384), size_t(40000)}) {
        Bytes bytes(size);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        files.push_back(bytes);
        // Sync-rich: every other byte 0xFF, so false headers abound.
        for (size_t i = 0; i < bytes.size(); i += 2)
            bytes[i] = 0xFF;
        files.push_back(bytes);
    }
    Bytes good = ts::ReadFile(ts::FixturePath("mp3/vbr_xing.mp3"));
    for (size_t cut : {size_t(3), size_t(40), size_t(300), size_t(1000), size_t(9000), good.size() - 1})
        files.emplace_back(good.begin(), good.begin() + cut);
    // A good file with random bytes written over parts of it.
    Bytes damaged = good;
    for (size_t i = 2000; i < damaged.size(); i += 997)
        for (size_t j = 0; j < 40 && i + j < damaged.size(); ++j)
            damaged[i + j] = static_cast<uint8_t>(random());
    files.push_back(damaged);

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        ts::WriteFile(dir / "bad.mp3", files[i]);
        Result result = Decode(dir / "bad.mp3");
        // Without any frame header the source fails; otherwise what decodes is handed on.
        EXPECT_GE(result.status, -1);
        if (result.status < 0) {
            EXPECT_TRUE(result.pcm.empty());
        }
        // No decoder turns a byte into more than 48 bytes of PCM.
        EXPECT_LE(result.pcm.size(), 64 * files[i].size() + 8192);
    }
}

} // namespace
