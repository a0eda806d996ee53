// The installed driver list as the driver calls see it. An HACMDRIVERID is
// the address of one entry; an HACMDRIVER an open driver holding its entry.
// Internal to the ACM stand-in.
#pragma once

#include <memory>
#include <vector>

#include "acm/AcmDrivers.h"

namespace acm {

struct DriverEntry {
    AcmDriverDescription description;

    HACMDRIVERID Id() const { return reinterpret_cast<HACMDRIVERID>(const_cast<DriverEntry*>(this)); }
    // fdwSupport as the calls report it (with the disabled bit).
    DWORD Support() const;
    // Largest record size of a tag's formats (18 when it lists none), and of
    // all the driver's tags.
    static DWORD FormatSize(const AcmDriverFormatTag& tag);
    DWORD MaxFormatSize() const;
};

using DriverList = std::vector<std::shared_ptr<const DriverEntry>>;

// The current list (the standard one unless a test replaced it).
std::shared_ptr<const DriverList> CurrentDrivers();
void ReplaceDrivers(std::shared_ptr<const DriverList> drivers); // null restores the standard list
// The entry of `id` in the current list, or null.
std::shared_ptr<const DriverEntry> FindDriver(HACMDRIVERID id);

} // namespace acm
