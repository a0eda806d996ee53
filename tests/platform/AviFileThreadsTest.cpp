// One stream read and released from several threads at once: each read
// must come from its own position, and the last release must close the file.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "avifile/AviFile.h"

namespace {

TEST(AviFileThreads, ReadsFromSeveralThreadsComeFromTheirOwnPositions)
{
    testing_support::TempDir dir;
    const int frames = 20000;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 7919u);
    testing_support::WriteWav16(dir / "a.wav", 44100, 2, samples);

    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileOpenW(&file, testing_support::Utf16(dir / "a.wav").c_str(), OF_SHARE_DENY_NONE, nullptr),
              AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), AVIERR_OK);
    AVIFileRelease(file); // the stream keeps it open

    const int threads = 4;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        AVIStreamAddRef(stream);
        workers.emplace_back([&, t] {
            std::vector<int16_t> buffer(2 * 97);
            // Each thread walks the file with its own stride, so that the
            // reads of different threads interleave at different positions.
            for (LONG start = t; start < frames; start += 97 + t) {
                LONG read = 0;
                if (AVIStreamRead(stream, start, 97, buffer.data(), 97 * 4, nullptr, &read) != AVIERR_OK) {
                    ++mismatches[static_cast<size_t>(t)];
                    continue;
                }
                for (LONG i = 0; i < 2 * read; ++i)
                    if (buffer[static_cast<size_t>(i)] != samples[static_cast<size_t>(2 * start + i)])
                        ++mismatches[static_cast<size_t>(t)];
            }
            AVIStreamRelease(stream);
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(AVIStreamRelease(stream), 0u);
    AVIFileExit();
    EXPECT_EQ(AVIFileInitCount(), 0);
}

} // namespace
