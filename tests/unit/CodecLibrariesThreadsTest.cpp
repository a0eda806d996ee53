// The first calls into the codec libraries may come from several threads at
// once (conversions run on their own threads, probes on the host's): every
// thread's first call, through a trampoline that has not loaded its library
// yet or through CodecProblem, finds the library loaded once and the calls
// working.
#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/CodecLibraries.h"
#include "decode/MpegDecoder.h"

namespace {

using sonomill::CodecLibrary;
using sonomill::CodecProblem;

constexpr int kThreads = 16;

// Each thread waits for all to be ready, then makes its first call.
class StartLine {
public:
    void Wait()
    {
        waiting.fetch_add(1);
        while (waiting.load() < kThreads)
            std::this_thread::yield();
    }

private:
    std::atomic<int> waiting{0};
};

TEST(CodecLibrariesThreads, FirstCallsFromManyThreadsAtOnceAllWork)
{
    StartLine start;
    std::vector<int> worked(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.Wait();
            switch (i % 3) {
            case 0: { // libogg's first call through its trampoline, unasked
                ogg_sync_state sync;
                ogg_sync_init(&sync);
                char* area = ogg_sync_buffer(&sync, 4);
                bool ok = area != nullptr;
                if (ok) {
                    std::memcpy(area, "OggS", 4);
                    ok = ogg_sync_wrote(&sync, 4) == 0;
                }
                ogg_sync_clear(&sync);
                worked[i] = ok;
                break;
            }
            case 1: // libmpg123 through a decoder, which asks first
                worked[i] = sonomill::MpegDecoder().Ready();
                break;
            default:
                worked[i] = CodecProblem({CodecLibrary::ogg, CodecLibrary::vorbis, CodecLibrary::mpg123}).empty();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_TRUE(worked[i]) << "thread " << i;
}

} // namespace
