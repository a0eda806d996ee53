// The driver list behind acmDriverEnum, and the hook through which tests
// install drivers of their own in its place.
#pragma once

#include <string>
#include <vector>

#include "acm/Acm.h"
#include "acm/AcmFormatRecord.h"

// One format tag of a driver and the formats acmFormatEnumA lists for it
// (none for a tag the driver only decodes).
struct AcmDriverFormatTag {
    WORD tag = 0;
    std::string name; // szFormatTag
    std::vector<AcmFormatRecord> formats;
};

struct AcmDriverDescription {
    std::string shortName;
    std::string longName;
    std::vector<AcmDriverFormatTag> tags;
    DWORD support = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    bool enabled = true;
    // For tests: nonzero results acmDriverDetailsA or acmDriverOpen give.
    MMRESULT detailsResult = MMSYSERR_NOERROR;
    MMRESULT openResult = MMSYSERR_NOERROR;

    // A driver listing `formats`, grouped by tag in order of first appearance.
    static AcmDriverDescription WithFormats(const std::string& name, const std::vector<AcmFormatRecord>& formats);
};

// The drivers installed by default, in enumeration order: the PCM
// conversion driver, then the Windows Media Audio formats driver.
std::vector<AcmDriverDescription> AcmStandardDrivers();

// Test hook: the driver calls see `drivers` in place of the installed list
// until AcmRestoreDrivers. Ids of the replaced drivers become invalid; open
// drivers stay usable. Safe to call from any thread.
void AcmReplaceDrivers(std::vector<AcmDriverDescription> drivers);
void AcmRestoreDrivers();
