// What a kernel HANDLE points to. Internal to the win32 stand-in.
#pragma once

#include <condition_variable>
#include <mutex>

#include "win32/WinTypes.h"

namespace win32 {

class KernelObject {
public:
    enum class Kind { File, Event };
    explicit KernelObject(Kind kind) : kind(kind) {}
    virtual ~KernelObject() = default;
    const Kind kind;
};

class FileObject : public KernelObject {
public:
    explicit FileObject(int fd) : KernelObject(Kind::File), fd(fd) {}
    ~FileObject() override;
    int fd;
};

class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool signalled)
        : KernelObject(Kind::Event), manualReset(manualReset), signalled(signalled)
    {
    }
    const bool manualReset;
    bool signalled; // guarded by lock
    std::mutex lock;
    std::condition_variable changed;
};

// The object behind a handle when it is of the given kind, else null.
FileObject* AsFile(HANDLE handle);
EventObject* AsEvent(HANDLE handle);

// Sets the thread's last error from an errno value.
void SetLastErrorFromErrno(int error);

} // namespace win32
