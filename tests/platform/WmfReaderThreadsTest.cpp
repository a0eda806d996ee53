// The WMA reader's thread against control calls from other threads and from
// within its own callbacks: pause, resume, stop, close and release while
// samples are being delivered, without deadlock and without late callbacks.
#include "WmfTestSupport.h"

#include <future>
#include <random>

namespace {

using namespace wmf_test;
using namespace std::chrono_literals;

// A 44100 Hz stereo file of about 30 samples of 4096 frames.
std::string LongFile(const TempDir& dir) { return MakeWma(dir, "long.wma", "wmav2", 44100, 2, 3.0, 128); }

struct Started {
    RecordingCallback callback;
    IWMReader* reader = nullptr;
};

// Opens and starts a reader on `file`; `hook` runs inside each OnSample.
void Start(Started& s, const std::string& file, std::function<void(const SampleEvent&)> hook)
{
    s.callback.sampleHook = std::move(hook);
    ASSERT_EQ(WMCreateReader(nullptr, 0, &s.reader), S_OK);
    ASSERT_TRUE(OpenAndWait(s.reader, s.callback, file));
    ASSERT_EQ(s.reader->Start(0, 0, 1.0f, nullptr), S_OK);
}

// True if `condition` comes true within `limit` (polled); for a check that
// something does not happen, false is the pass.
template <typename Condition>
bool Within(std::chrono::milliseconds limit, Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// A long file, a reader to start on it, and a count of OnSample calls.
class WmfReaderThreads : public testing::Test {
protected:
    Watchdog watchdog;
    TempDir dir;
    std::string file = LongFile(dir);
    Started s;
    std::atomic<int> calls{0};
};

TEST_F(WmfReaderThreads, PauseHoldsDeliveryAndResumeFinishesIt)
{
    RecordingCallback whole;
    OutputType type;
    ASSERT_TRUE(DecodeWithReader(file, whole, type));

    // Paused from another thread while the third sample is being delivered:
    // no sample is on its way then, so the third is the last until Resume.
    std::promise<void> inside, paused;
    std::shared_future<void> goOn = paused.get_future().share();
    Start(s, file, [&](const SampleEvent&) {
        if (++calls == 3) {
            inside.set_value();
            goOn.wait();
        }
    });
    inside.get_future().wait();
    std::thread([&] { EXPECT_EQ(s.reader->Pause(), S_OK); }).join();
    paused.set_value();
    EXPECT_FALSE(Within(300ms, [&] { return s.callback.SampleCount() > 3; })) << "delivery went on while paused";
    EXPECT_EQ(s.callback.SampleCount(), 3u);
    EXPECT_LT(3u, whole.SampleCount());
    std::thread([&] { EXPECT_EQ(s.reader->Resume(), S_OK); }).join();
    ASSERT_TRUE(s.callback.WaitFor(WMT_EOF));
    EXPECT_EQ(s.callback.Bytes(), whole.Bytes());
    s.reader->Release();
    EXPECT_EQ(s.callback.References(), 1u);
}

TEST_F(WmfReaderThreads, StopDuringDeliveryEndsTheRunWithStopped)
{
    // Samples counted when the stop is reported and when the next run
    // starts: the reader's thread reports both in order, so a sample of the
    // stopped run delivered late would fall between them.
    std::atomic<size_t> samplesAtStop{0}, samplesAtRestart{0};
    s.callback.statusHook = [&](WMT_STATUS status) {
        if (status == WMT_STOPPED)
            samplesAtStop = s.callback.SampleCount();
        if (status == WMT_STARTED && s.callback.Count(WMT_STARTED) == 2)
            samplesAtRestart = s.callback.SampleCount();
    };
    Start(s, file, [](const SampleEvent&) { std::this_thread::sleep_for(10ms); });
    ASSERT_TRUE(s.callback.WaitForSamples(3));
    std::thread([&] { EXPECT_EQ(s.reader->Stop(), S_OK); }).join();
    ASSERT_TRUE(s.callback.WaitFor(WMT_STOPPED));
    EXPECT_EQ(s.callback.Count(WMT_EOF), 0u);
    // A new run starts from the beginning and ends by itself.
    ASSERT_EQ(s.reader->Start(0, 0, 1.0f, nullptr), S_OK);
    ASSERT_TRUE(s.callback.WaitFor(WMT_STARTED, 2));
    EXPECT_EQ(samplesAtRestart.load(), samplesAtStop.load()) << "a sample came after the stop";
    ASSERT_TRUE(s.callback.WaitFor(WMT_EOF));
    s.reader->Release();
    EXPECT_EQ(s.callback.References(), 1u);
}

// Close from another thread while a sample takes long: Close waits for it,
// the run ends with WMT_STOPPED, WMT_CLOSED comes before Close returns, and
// nothing comes after.
TEST_F(WmfReaderThreads, CloseWaitsForTheSampleBeingDelivered)
{
    std::promise<void> inside;
    Start(s, file, [&](const SampleEvent&) {
        if (++calls == 2) {
            inside.set_value();
            std::this_thread::sleep_for(200ms);
        }
    });
    inside.get_future().wait();
    std::thread([&] {
        EXPECT_EQ(s.reader->Close(), S_OK);
        EXPECT_EQ(s.callback.Running(), 0);
        EXPECT_EQ(s.callback.Count(WMT_CLOSED), 1u);
        EXPECT_EQ(s.callback.References(), 1u);
    }).join();
    EXPECT_FALSE(Within(100ms, [&] { return s.callback.CallsAfterClose() != 0; })) << "a call came after the close";
    auto statuses = s.callback.StatusList();
    std::vector<WMT_STATUS> expected{WMT_OPENED, WMT_STARTED, WMT_STOPPED, WMT_CLOSED};
    EXPECT_EQ(statuses, expected);
    s.reader->Release();
}

// Control calls from several threads at once while samples flow, then a
// Close: everything returns and the callback is given back.
TEST_F(WmfReaderThreads, ManyThreadsControllingAtOnceNeverDeadlock)
{
    Start(s, file, [](const SampleEvent&) { std::this_thread::sleep_for(1ms); });
    std::atomic<bool> go{true};
    std::atomic<int> controlCalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            while (go) {
                ++controlCalls;
                switch (random() % 5) {
                case 0: s.reader->Pause(); break;
                case 1: s.reader->Resume(); break;
                case 2: s.reader->Stop(); break;
                case 3: s.reader->Start(0, 0, 1.0f, nullptr); break;
                default: {
                    DWORD outputs = 0;
                    s.reader->GetOutputCount(&outputs);
                    IWMOutputMediaProps* props = nullptr;
                    if (s.reader->GetOutputProps(0, &props) == S_OK)
                        props->Release();
                }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
            }
        });
    // Close once the calls have been going on for a while.
    EXPECT_TRUE(Within(10000ms, [&] { return controlCalls >= 600; }));
    // Two of them close while the others go on.
    std::thread closer1([&] { s.reader->Close(); });
    std::thread closer2([&] { s.reader->Close(); });
    closer1.join();
    closer2.join();
    go = false;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(s.callback.Count(WMT_CLOSED), 1u);
    EXPECT_EQ(s.callback.CallsAfterClose(), 0);
    EXPECT_EQ(s.callback.References(), 1u);
    s.reader->Release();
}

// Close called from within OnSample cannot wait for itself: it returns at
// once, and the run ends with WMT_STOPPED and WMT_CLOSED after the callback.
TEST_F(WmfReaderThreads, CloseFromWithinTheCallback)
{
    Start(s, file, [&](const SampleEvent&) {
        if (++calls == 2) {
            EXPECT_EQ(s.reader->Close(), S_OK);
            EXPECT_EQ(s.callback.Count(WMT_CLOSED), 0u);
        }
    });
    ASSERT_TRUE(s.callback.WaitFor(WMT_CLOSED));
    EXPECT_EQ(s.callback.SampleCount(), 2u);
    std::vector<WMT_STATUS> expected{WMT_OPENED, WMT_STARTED, WMT_STOPPED, WMT_CLOSED};
    EXPECT_EQ(s.callback.StatusList(), expected);
    s.reader->Release();
    EXPECT_EQ(s.callback.References(), 1u);
}

// The last reference released from within OnSample: the thread ends by
// itself and gives the callback back; no further sample comes.
TEST_F(WmfReaderThreads, ReleaseFromWithinTheCallback)
{
    Start(s, file, [&](const SampleEvent&) {
        if (++calls == 2)
            s.reader->Release();
    });
    EXPECT_TRUE(Within(3000ms, [&] { return s.callback.References() == 1; }));
    EXPECT_EQ(s.callback.References(), 1u);
    EXPECT_EQ(s.callback.SampleCount(), 2u);
}

// As the decode stage does: the callback object goes right after the end
// (or the stop) has been reported and the reader released, again and
// again. A callback made late would touch freed memory.
TEST(WmfReadersThreads, CallbackMayGoRightAfterTheEndIsReported)
{
    Watchdog watchdog;
    TempDir dir;
    std::string file = MakeWma(dir, "short.wma", "wmav2", 22050, 1, 0.3, 32);
    for (int round = 0; round < 20; ++round) {
        auto callback = std::make_unique<RecordingCallback>();
        IWMReader* reader = nullptr;
        ASSERT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
        ASSERT_TRUE(OpenAndWait(reader, *callback, file));
        ASSERT_EQ(reader->Start(0, 0, 1.0f, nullptr), S_OK);
        bool stopping = round % 2 == 1;
        if (stopping)
            std::thread([&] { reader->Stop(); }).join();
        ASSERT_TRUE(callback->WaitFor(stopping ? WMT_STOPPED : WMT_EOF));
        reader->Release();
        EXPECT_EQ(callback->References(), 1u);
        EXPECT_EQ(callback->Running(), 0);
        callback.reset();
    }
}

// Readers on several threads at once decode the same as one alone.
TEST(WmfReadersThreads, ReadersRunSideBySide)
{
    Watchdog watchdog;
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav1", 32000, 2, 1.0, 64);
    RecordingCallback alone;
    OutputType type;
    ASSERT_TRUE(DecodeWithReader(file, alone, type));
    std::vector<std::unique_ptr<RecordingCallback>> callbacks;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        callbacks.push_back(std::make_unique<RecordingCallback>());
    for (auto& callback : callbacks)
        threads.emplace_back([&, target = callback.get()] {
            OutputType t;
            EXPECT_TRUE(DecodeWithReader(file, *target, t));
        });
    for (auto& thread : threads)
        thread.join();
    for (auto& callback : callbacks)
        EXPECT_EQ(callback->Bytes(), alone.Bytes());
}

} // namespace
