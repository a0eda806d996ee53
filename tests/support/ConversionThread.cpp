/*
 * Runs one ConvertFile call on a worker thread and lets the test's thread wait for it, pause it
 * and collect its result. The worker sets `done` under `lock` and notifies `ended`; the polling
 * helpers read `done` as an atomic, while Finish sleeps on `ended`. Finish also joins the worker,
 * and the destructor covers a test that never called it.
 */
#include "ConversionThread.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// Progress comes within a few blocks of the start.
constexpr auto kProgressLimit = 60s;

} // namespace

ConversionThread::ConversionThread(ConvertJob& job, const std::string& encoderDirectory)
    : directory(Utf16(encoderDirectory))
{
    worker = std::thread([this, &job] {
        int32_t code = ConvertFile(&job, directory.c_str());
        std::lock_guard<std::mutex> hold(lock);
        // `result` is stored before `done`, so a reader that sees `done` without taking `lock`
        // also sees the final code instead of the initial -100.
        result = code;
        done = true;
        ended.notify_all();
    });
}

ConversionThread::~ConversionThread()
{
    if (!worker.joinable())
        return;
    if (!done) {
        Cancel(1);
        Finish("the Cancel of a test that stopped early");
    }
    // A conversion that ended by itself skips Finish above, and destroying a std::thread that is
    // still joinable would terminate the process.
    if (worker.joinable())
        worker.join();
}

bool ConversionThread::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool ConversionThread::SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool ConversionThread::WaitForProgress()
{
    bool progressed = SpinUntil([this] { return GetFileStatus() != 0 || done; }, kProgressLimit);
    // `done` is tested before `progressed`, so a conversion that moved and ended within the same
    // spin still counts as ended.
    if (done) {
        ADD_FAILURE() << "the conversion ended (result " << result << ") before it reported progress";
        return false;
    }
    if (!progressed) {
        ADD_FAILURE() << "no progress within " << kProgressLimit.count() << " s of the start";
        Finish("the end of a conversion that made no progress");
        return false;
    }
    return true;
}

bool ConversionThread::PauseAtOnce()
{
    while (!done)
        if (Pause() == 1)
            return true;
    ADD_FAILURE() << "the conversion ended (result " << result << ") before the host could pause it";
    return false;
}

bool ConversionThread::HoldsPosition(std::chrono::milliseconds limit, int32_t* at)
{
    int32_t settled = Settled(GetFileStatus);
    if (at)
        *at = settled;
    // The wait is for the opposite, a move or the end of the conversion, so running into the limit
    // is the success here.
    return !WaitUntil([&] { return GetFileStatus() != settled || done; }, limit);
}

int32_t ConversionThread::Finish(const std::string& awaited, std::chrono::seconds limit)
{
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers a notification sent before this wait began, as well as spurious
        // wakeups.
        if (!ended.wait_for(hold, limit, [this] { return done.load(); })) {
            ADD_FAILURE() << "the conversion still runs " << limit.count() << " s after the host's last action; "
                          << "it was waiting for " << awaited << " (progress " << GetFileStatus() << " ms)";
            // _Exit runs no destructors and need not flush stdio, so the failure text is pushed
            // out first.
            std::fflush(nullptr);
            // The conversion cannot be stopped from here, nor left running.
            std::_Exit(1);
        }
    }
    worker.join();
    return result;
}

void HostStorm(int threads, int rounds, const std::function<void(int thread, int round)>& action)
{
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t)
        hosts.emplace_back([&action, rounds, t] {
            for (int i = 0; i < rounds; ++i)
                action(t, i);
        });
    for (auto& host : hosts)
        host.join();
}

} // namespace testing_support
