// A conversion run by ConvertFile on a thread of its own, while the test's
// thread plays the host's other thread (Pause, Cancel, GetFileStatus).
//
// Every wait has a deadline counted from the host's last action. A
// conversion that outlives it fails the test at once, naming what the test
// was waiting for; since a running conversion cannot be abandoned, the test
// process then ends (a hang would otherwise only show as the runner's
// timeout).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sonomill.h"

namespace testing_support {

// What a cancel leaves to do (tear down, move or recycle files): far more
// than it takes, even under ThreadSanitizer.
constexpr std::chrono::seconds kAfterCancel{20};

class ConversionThread {
public:
    // Starts ConvertFile(&job, encoderDirectory) at once; `job` must outlive
    // the conversion.
    explicit ConversionThread(ConvertJob& job, const std::string& encoderDirectory);
    // A conversion still running (a test that stopped early) is cancelled
    // and waited for.
    ~ConversionThread();
    ConversionThread(const ConversionThread&) = delete;
    ConversionThread& operator=(const ConversionThread&) = delete;

    bool Done() const { return done.load(); }

    // Waits until GetFileStatus reports progress; false (with a failure)
    // when the conversion ended first.
    bool WaitForProgress();
    // Pauses as early as the library can: Pause answers 0 until the
    // conversion is published, then 1. False (with a failure) when the
    // conversion ended first.
    bool PauseAtOnce();
    // True when `condition` holds within `limit`, checked every millisecond.
    static bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // The same, checked as often as the thread gets to run: for the moments
    // a fast conversion passes in a few milliseconds.
    static bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // True when GetFileStatus, once settled, stays where it is while the
    // conversion is given `limit` to move it (a held conversion).
    bool HoldsPosition(std::chrono::milliseconds limit, int32_t* at = nullptr);

    // Waits for the result of ConvertFile: at most `limit` from now, for
    // `awaited` (what should end it, for the failure's text).
    int32_t Finish(const std::string& awaited, std::chrono::seconds limit = kAfterCancel);

private:
    std::u16string directory;
    std::atomic<int32_t> result{-100};
    std::atomic<bool> done{false};
    std::mutex lock;
    std::condition_variable ended;
    std::thread worker;
};

// `threads` host threads, each calling action(thread, round) for rounds
// 0 to rounds - 1; returns once all have finished.
void HostStorm(int threads, int rounds, const std::function<void(int thread, int round)>& action);

} // namespace testing_support
