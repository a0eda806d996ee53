// The reference count that AVIFile's file and stream objects share. Internal
// to the AVIFile stand-in.
#pragma once

#include <atomic>

#include "win32/WinTypes.h"

class AviObject {
public:
    AviObject() = default;
    AviObject(const AviObject&) = delete;
    AviObject& operator=(const AviObject&) = delete;

    // Return the new count; the last Release deletes the object.
    ULONG AddRef() { return references.fetch_add(1) + 1; }
    ULONG Release()
    {
        ULONG now = references.fetch_sub(1) - 1;
        if (now == 0)
            delete this;
        return now;
    }

protected:
    virtual ~AviObject() = default;

private:
    std::atomic<ULONG> references{1}; // the creator's reference
};
