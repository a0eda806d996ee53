// Events and waits over the C++ thread library.
#include <chrono>
#include <thread>
#include <vector>

#include "win32/Kernel.h"
#include "win32/KernelObject.h"

namespace win32 {

// Returns null both for an empty handle and for an object of another kind, such as a file, so
// callers need one test before reporting ERROR_INVALID_HANDLE. The handle must still be open,
// because `kind` is read through it.
EventObject* AsEvent(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    auto* object = static_cast<KernelObject*>(handle);
    return object->kind == KernelObject::Kind::Event ? static_cast<EventObject*>(object) : nullptr;
}

} // namespace win32

using win32::AsEvent;
using win32::EventObject;

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR)
{
    // No exception may reach callers that expect a Win32 result, so a failed allocation becomes a
    // null handle.
    try {
        return new EventObject(manualReset != FALSE, initialState != FALSE);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    return CreateEventA(security, manualReset, initialState, nullptr);
}

BOOL SetEvent(HANDLE handle)
{
    auto* event = AsEvent(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        // The flag changes under the lock so that a waiter cannot test it, miss the change and
        // then go to sleep. Notifying after the release lets woken threads take the lock; for an
        // auto-reset event the first one consumes the signal and the others sleep on.
        std::lock_guard<std::mutex> hold(event->lock);
        event->signalled = true;
    }
    event->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    auto* event = AsEvent(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(event->lock);
    event->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > 64 || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<EventObject*> events;
    // Every handle is checked before any wait starts, so a bad one fails the call with no event
    // consumed.
    for (DWORD i = 0; i < count; ++i) {
        auto* event = AsEvent(objects[i]);
        if (!event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        events.push_back(event);
    }
    // Polls the events in turn; a single event waits on its own condition.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Call with the event's lock held. A manual-reset event stays signalled until ResetEvent.
    auto take = [&](DWORD i) {
        if (!events[i]->manualReset)
            events[i]->signalled = false;
    };
    for (;;) {
        if (count == 1) {
            std::unique_lock<std::mutex> hold(events[0]->lock);
            // The predicate is tested before sleeping and after each wake-up, so a timeout of 0
            // still takes a signalled event and a spurious wake-up releases nobody.
            auto ready = [&] { return events[0]->signalled; };
            if (milliseconds == INFINITE)
                events[0]->changed.wait(hold, ready);
            else if (!events[0]->changed.wait_until(hold, deadline, ready))
                return WAIT_TIMEOUT;
            take(0);
            return WAIT_OBJECT_0;
        }
        // Nothing is reset until a pass has found all events signalled, so a timeout leaves
        // auto-reset events as they were.
        if (waitAll) {
            bool all = true;
            for (auto* event : events) {
                std::lock_guard<std::mutex> hold(event->lock);
                all = all && event->signalled;
            }
            if (all) {
                for (DWORD i = 0; i < count; ++i) {
                    std::lock_guard<std::mutex> hold(events[i]->lock);
                    take(i);
                }
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest index wins: with events 1 and 3 signalled the result is WAIT_OBJECT_0 +
            // 1, and event 3 keeps its signal.
            for (DWORD i = 0; i < count; ++i) {
                std::lock_guard<std::mutex> hold(events[i]->lock);
                if (events[i]->signalled) {
                    take(i);
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        // Tested after a full pass, so 0 milliseconds still polls each event once.
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Files and events both end here through their common base. No other thread may still be
    // waiting on the event.
    delete static_cast<win32::KernelObject*>(handle);
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
