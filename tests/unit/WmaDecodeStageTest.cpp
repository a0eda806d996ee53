// The WMA source stage over the Windows Media reader: how decoded samples
// are handed on, the end of the file, failures behind it, pause, cancel and
// a missing codec; and the format probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "decode/CodecDownload.h"
#include "decode/WmaDecodeStage.h"
#include "decode/WmaProbe.h"
#include "decode/WmaReaderCallback.h"
#include "win32/Kernel.h"

using namespace sonomill;
namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

// A WMA file of `seconds` of two tones (one per channel) made by ffmpeg.
std::string MakeWma(const ts::TempDir& dir, const std::string& name, const std::string& codec, int rate,
                    int channels, double seconds)
{
    std::string path = dir / name;
    std::string tones = channels == 1 ? "0.5*sin(440*2*PI*t)" : "0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t)";
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=" + tones +
                          ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" -c:a " + codec +
                          " -b:a 64k " + ts::Quote(path);
    EXPECT_EQ(ts::Run(command), 0);
    return path;
}

// The last stage of a test chain: takes one chunk per Process step (or all
// of a short block), records the size of every input it was given, and can
// fail or act at a chosen step. Runs on the reader's thread.
class Recorder : public Stage {
public:
    explicit Recorder(uint32_t chunk) { inputChunk = chunk; }
    int32_t Process(StreamBuffer& in, StreamBuffer&) override
    {
        sizes.push_back(in.Length());
        uint32_t take = inputChunk != 0 && in.Length() >= inputChunk ? inputChunk : in.Length();
        total += take;
        in.Consume(take);
        calls.fetch_add(1);
        if (onProcess)
            onProcess(static_cast<int>(sizes.size()));
        return failAt != 0 && static_cast<int>(sizes.size()) >= failAt ? -7 : 0;
    }
    int32_t Drain(StreamBuffer&) override
    {
        drained = true;
        return 0;
    }

    std::vector<uint32_t> sizes;
    uint64_t total = 0;
    std::atomic<int> calls{0};
    bool drained = false;
    int failAt = 0;
    std::function<void(int)> onProcess;
};

// Bytes of 16-bit PCM that ffmpeg decodes from `path`.
uint64_t FfmpegBytes(const std::string& path)
{
    ts::Pcm pcm;
    EXPECT_TRUE(ts::DecodeWithFfmpeg(path, pcm));
    return pcm.samples.size() * 2;
}

// `gather`: the bytes the stage collects before handing on (0: each sample).
int32_t RunStage(WmaDecodeStage& stage, const std::string& path, Stage& next, uint32_t gather = 0)
{
    WAVEFORMATEX pcm{};
    return stage.Run(nullptr, &pcm, gather, DualString(ts::Utf16(path).c_str()), DualString(""), next.InputChunk(),
                     &next, 0);
}

TEST(WmaDecodeStage, HandsOnTheWholeFileAndItsEnd)
{
    ts::TempDir dir;
    const struct {
        uint32_t chunk, gather;
    } cases[] = {{10240, 0}, {0, 0}, {6000, 0}, {262144, 262144}, {0, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << ", gather " << c.gather);
        std::string path = MakeWma(dir, "a.wma", "wmav2", 44100, 2, 2.5);
        Recorder next(c.chunk);
        WmaDecodeStage stage;
        EXPECT_EQ(RunStage(stage, path, next, c.gather), 0);
        // Gathering: only the end-of-stream pass hands on less.
        for (size_t i = 0; i + 1 < next.sizes.size(); ++i)
            EXPECT_GE(next.sizes[i], c.gather) << "block " << i << " of " << next.sizes.size();
        if (c.gather) {
            EXPECT_GE(next.sizes.size(), 2u);
        }
        // Nothing is lost at the end: every byte ffmpeg decodes arrived,
        // the last ones through the end-of-stream pass.
        EXPECT_EQ(next.total, FfmpegBytes(path));
        EXPECT_TRUE(next.drained);
        // Progress is the start of the last sample, just below the duration.
        EXPECT_GT(stage.Progress(), 2300);
        EXPECT_LE(stage.Progress(), 2500);
    }
}

// A sample the reader hands over; its bytes are zeros.
class FakeSample : public INSSBuffer {
public:
    explicit FakeSample(DWORD length) : bytes(length) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetLength(DWORD* length) override { return *length = static_cast<DWORD>(bytes.size()), S_OK; }
    HRESULT SetLength(DWORD) override { return E_NOTIMPL; }
    HRESULT GetMaxLength(DWORD* length) override { return GetLength(length); }
    HRESULT GetBuffer(BYTE** buffer) override { return *buffer = bytes.data(), S_OK; }
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override
    {
        *buffer = bytes.data();
        *length = static_cast<DWORD>(bytes.size());
        return S_OK;
    }

private:
    std::vector<BYTE> bytes;
};

TEST(WmaReaderCallback, HandsOnWhileMoreThanAChunkIsPendingAndShortSamplesAtOnce)
{
    // Begin keeps the next stage and the progress target before it opens
    // anything, so a failed open leaves a callback that samples can be fed to.
    ts::TempDir dir;
    Recorder next(10240);
    std::atomic<int32_t> progress{0};
    WmaReaderCallback callback;
    EXPECT_LT(callback.Begin(ts::Utf16(dir / "missing.wma").c_str(), &next, &progress, 0), 0);

    struct Step {
        DWORD sampleBytes;
        QWORD time;
        std::vector<uint32_t> processed; // input sizes seen by the next stage's Process
    };
    const Step steps[] = {
        {8192, 0, {8192}},                 // short: handed on at once, whole
        {24576, 1857596, {24576, 14336}},  // handed on while more than a chunk is pending; 4096 wait
        {6144, 2321995, {}},               // exactly one chunk pending: waits
        {100, 2461315, {10340}},           // more than a chunk: one step, 100 bytes wait
    };
    for (const auto& step : steps) {
        next.sizes.clear();
        FakeSample sample(step.sampleBytes);
        EXPECT_EQ(callback.OnSample(0, step.time, 0, 0, &sample, nullptr), S_OK);
        EXPECT_EQ(next.sizes, step.processed) << step.sampleBytes;
        EXPECT_EQ(progress.load(), static_cast<int32_t>(step.time / 10000));
    }
    // Another output's PCM is not mixed in.
    next.sizes.clear();
    FakeSample other(8192);
    EXPECT_EQ(callback.OnSample(1, 0, 0, 0, &other, nullptr), S_OK);
    EXPECT_TRUE(next.sizes.empty());
    EXPECT_EQ(callback.QueryInterface(IID_IUnknown, nullptr), E_NOINTERFACE);
}

TEST(WmaDecodeStage, FailureBehindItFailsTheRunAndStopsTheReader)
{
    ts::TempDir dir;
    std::string path = MakeWma(dir, "a.wma", "wmav2", 44100, 2, 10);
    Recorder next(10240);
    next.failAt = 3;
    WmaDecodeStage stage;
    EXPECT_EQ(RunStage(stage, path, next), -7);
    EXPECT_EQ(next.sizes.size(), 3u); // nothing after the failure, not even the end
    EXPECT_FALSE(next.drained);
}

TEST(WmaDecodeStage, UnreadableSourcesFail)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "noise.wma", std::string(5000, '\x5a'));
    for (const std::string& path : {dir / "missing.wma", dir / "noise.wma"}) {
        Recorder next(10240);
        WmaDecodeStage stage;
        EXPECT_LT(RunStage(stage, path, next), 0) << path;
        EXPECT_EQ(next.total, 0u);
    }
}

TEST(WmaDecodeStage, CancelEndsTheRunAndHandsOnWhatWasDecoded)
{
    ts::TempDir dir;
    std::string path = MakeWma(dir, "a.wma", "wmav2", 44100, 2, 30);
    Recorder next(10240);
    WmaDecodeStage stage;
    std::thread host;
    std::atomic<bool> cancelled{false};
    next.onProcess = [&](int call) {
        if (call == 2)
            host = std::thread([&] {
                stage.Cancel();
                cancelled = true;
            });
        // The delivery waits until the host's Cancel has returned, so that a
        // busy machine cannot let half the file through before it lands.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (call > 2 && !cancelled && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    EXPECT_EQ(RunStage(stage, path, next), 0);
    host.join();
    EXPECT_TRUE(cancelled);
    EXPECT_GT(next.total, 0u);
    EXPECT_LT(next.total, FfmpegBytes(path) / 2);
    EXPECT_TRUE(next.drained);
}

TEST(WmaDecodeStage, CancelBeforeTheReaderExistsStillEndsRun)
{
    ts::TempDir dir;
    std::string path = MakeWma(dir, "a.wma", "wmav2", 22050, 1, 1);
    Recorder next(10240);
    WmaDecodeStage stage;
    stage.Cancel();
    EXPECT_EQ(RunStage(stage, path, next), 0);
    EXPECT_EQ(next.total, 0u);
}

TEST(WmaDecodeStage, PauseHoldsTheReaderUntilTheSecondToggle)
{
    ts::TempDir dir;
    std::string path = MakeWma(dir, "a.wma", "wmav2", 44100, 2, 20);
    Recorder next(10240);
    WmaDecodeStage stage;
    std::atomic<bool> paused{false};
    next.onProcess = [&](int call) {
        if (call == 1) {
            EXPECT_EQ(stage.TogglePause(), S_OK);
            paused = true;
        }
    };
    std::thread host([&] {
        while (!paused)
            std::this_thread::yield();
        int at = next.calls.load();
        std::this_thread::sleep_for(200ms);
        EXPECT_LE(next.calls.load(), at + 2); // at most what was on its way
        EXPECT_EQ(stage.TogglePause(), S_OK);
    });
    EXPECT_EQ(RunStage(stage, path, next), 0);
    host.join();
    EXPECT_EQ(next.total, FfmpegBytes(path));
}

TEST(WmaDecodeStage, PauseBeforeTheRunAppliesOnceItStarts)
{
    ts::TempDir dir;
    std::string path = MakeWma(dir, "a.wma", "wmav2", 22050, 1, 2);
    Recorder next(10240);
    WmaDecodeStage stage;
    EXPECT_EQ(stage.TogglePause(), S_OK);
    std::thread host([&] {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(next.calls.load(), 0);
        stage.TogglePause();
    });
    EXPECT_EQ(RunStage(stage, path, next), 0);
    host.join();
    EXPECT_EQ(next.total, FfmpegBytes(path));
}

// Changes the format tag of the file's WMA stream to one nothing decodes.
void SpoilCodecTag(const std::string& path)
{
    auto bytes = ts::ReadFile(path);
    const uint8_t wave[] = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00}; // tag 0x161, 2 channels, 44100 Hz
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(wave), std::end(wave));
    ASSERT_NE(at, bytes.end());
    at[0] = 0x77;
    at[1] = 0x77;
    ts::WriteFile(path, bytes);
}

TEST(WmaDecodeStage, MissingCodecIsAskedForAndTheRunFails)
{
    ts::TempDir dir;
    std::string path = MakeWma(dir, "a.wma", "wmav2", 44100, 2, 1);
    SpoilCodecTag(path);
    std::string stub = std::string(SONOMILL_TEST_BINARY_DIR) + "modules/urlmon_stub.so";
    setenv("SONOMILL_URLMON_STUB", "now:80040154", 1);
    HMODULE module = LoadLibraryA(stub.c_str());
    ASSERT_NE(module, nullptr);
    reinterpret_cast<void (*)()>(GetProcAddress(module, "UrlMonStubClearLog"))();
    SetUrlMonikerLibraryForTesting(stub);

    Recorder next(10240);
    WmaDecodeStage stage;
    EXPECT_LT(RunStage(stage, path, next), 0);
    EXPECT_EQ(next.total, 0u);
    std::string log = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "UrlMonStubLog"))();
    // The class identifier of the missing codec: the wave subtype of tag 0x7777.
    EXPECT_NE(log.find("request clsid=00007777"), std::string::npos) << log;
    SetUrlMonikerLibraryForTesting("");
    FreeLibrary(module);
}

TEST(WmaProbe, ChannelsAndRateOfOutputZero)
{
    ts::TempDir dir;
    struct Case {
        int rate, channels;
    };
    for (const Case& c : {Case{44100, 2}, Case{22050, 1}, Case{48000, 2}}) {
        std::string path = MakeWma(dir, "a.wma", "wmav1", c.rate, c.channels, 0.5);
        WmaProbe probe;
        DWORD channels = 99, rate = 99;
        EXPECT_EQ(probe.ProbeWmaFormat(ts::Utf16(path).c_str(), &channels, &rate), S_OK);
        EXPECT_EQ(channels, static_cast<DWORD>(c.channels));
        EXPECT_EQ(rate, static_cast<DWORD>(c.rate));
    }
}

TEST(WmaProbe, FilesItCannotReadGiveNothing)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "text.wma", std::string("this is not a Windows Media file"));
    for (const std::string& path : {dir / "missing.wma", dir / "text.wma"}) {
        WmaProbe probe;
        DWORD channels = 99, rate = 99;
        auto before = std::chrono::steady_clock::now();
        EXPECT_LT(probe.ProbeWmaFormat(ts::Utf16(path).c_str(), &channels, &rate), 0);
        EXPECT_EQ(channels, 0u);
        EXPECT_EQ(rate, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    }
}

} // namespace
