// The driver, format tag and format enumeration calls over the driver table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "acm/Acm.h"
#include "acm/DriverTable.h"
#include "acm/HandleRegistry.h"

namespace {

using acm::DriverEntry;
using acm::DriverList;

// An open driver keeps its entry alive even when a test replaces the list.
struct OpenDriver {
    std::shared_ptr<const DriverEntry> entry;
};

// The function-local static is built on first use, with thread-safe initialization, and is the one
// registry the calls here share.
acm::HandleRegistry<OpenDriver>& OpenDrivers()
{
    static acm::HandleRegistry<OpenDriver> drivers;
    return drivers;
}

// Versions the details report: the manager's interface version 4.0 and
// the drivers' own 1.0.
constexpr DWORD kManagerVersion = 0x04000000;
constexpr DWORD kDriverVersion = 0x01000000;

// Cuts text that does not fit, so the field ends in a null either way: a 32-byte field keeps at
// most 31 bytes of it.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text)
{
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The drivers a call on `had` covers: that open driver, or every enabled
// one when it is null. False for a handle that is not open.
bool DriversOf(HACMDRIVER had, std::vector<std::shared_ptr<const DriverEntry>>& out)
{
    out.clear();
    if (had) {
        OpenDriver* open = OpenDrivers().Find(had);
        if (!open)
            return false;
        // Sharing ownership lets an enumeration finish even if its callback closes this handle.
        // The enabled flag is not checked, so an open driver is covered even when disabled.
        out.push_back(open->entry);
        return true;
    }
    for (const auto& entry : *acm::CurrentDrivers())
        if (entry->description.enabled)
            out.push_back(entry);
    return true;
}

std::string Channels(WORD channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

// The text acmFormatEnumA gives for a format.
std::string Describe(const WAVEFORMATEX& format)
{
    std::string rate = std::to_string(format.nSamplesPerSec) + " Hz, ";
    if (format.wFormatTag == WAVE_FORMAT_PCM || format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return rate + std::to_string(format.wBitsPerSample) + " bit, " + Channels(format.nChannels);
    // Integer division drops the fraction: 20003 bytes per second give 160 kbit/s.
    return rate + std::to_string(format.nAvgBytesPerSec * 8 / 1000) + " kbit/s, " + Channels(format.nChannels);
}

// Which formats an acmFormatEnumA call asks for, read from pafd->pwfx on entry.
struct FormatFilter {
    DWORD flags;
    WAVEFORMATEX wanted;

    // A field is compared only when its flag is set, and all flagged fields must agree; with no
    // flags every format matches.
    bool Matches(const WAVEFORMATEX& format) const
    {
        return (!(flags & ACM_FORMATENUMF_WFORMATTAG) || format.wFormatTag == wanted.wFormatTag) &&
               (!(flags & ACM_FORMATENUMF_NCHANNELS) || format.nChannels == wanted.nChannels) &&
               (!(flags & ACM_FORMATENUMF_NSAMPLESPERSEC) || format.nSamplesPerSec == wanted.nSamplesPerSec) &&
               (!(flags & ACM_FORMATENUMF_WBITSPERSAMPLE) || format.wBitsPerSample == wanted.wBitsPerSample);
    }
};

// cbStruct may be the size of the 32-bit layout or of this build's own structure; other sizes are
// refused.
bool DetailsSizeOk(DWORD size, DWORD size32, size_t native) { return size == size32 || size == native; }

} // namespace

// Holds the list by shared pointer, so it stays alive for the whole loop even if a callback
// replaces the drivers. A callback returning false ends the enumeration, which still counts as
// success.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum)
{
    if (!fnCallback)
        return MMSYSERR_INVALPARAM;
    // ACM_DRIVERENUMF_NOLOCAL is accepted but does not change which drivers are listed.
    if (fdwEnum & ~(ACM_DRIVERENUMF_NOLOCAL | ACM_DRIVERENUMF_DISABLED))
        return MMSYSERR_INVALFLAG;
    std::shared_ptr<const DriverList> drivers;
    try {
        drivers = acm::CurrentDrivers();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    for (const auto& entry : *drivers) {
        if (!entry->description.enabled && !(fdwEnum & ACM_DRIVERENUMF_DISABLED))
            continue;
        if (!fnCallback(entry->Id(), dwInstance, entry->Support()))
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, LPACMDRIVERDETAILSA padd, DWORD fdwDetails)
{
    auto entry = acm::FindDriver(hadid);
    if (!entry)
        return MMSYSERR_INVALHANDLE;
    if (fdwDetails != 0)
        return MMSYSERR_INVALFLAG;
    if (!padd || !DetailsSizeOk(padd->cbStruct, ACMDRIVERDETAILSA_SIZE32, sizeof(ACMDRIVERDETAILSA)))
        return MMSYSERR_INVALPARAM;
    const AcmDriverDescription& driver = entry->description;
    // Comes after the argument checks, so a wrong id, flag or structure size is reported as such
    // even for a driver set to fail.
    if (driver.detailsResult != MMSYSERR_NOERROR)
        return driver.detailsResult;
    DWORD size = padd->cbStruct;
    std::memset(padd, 0, sizeof *padd);
    padd->cbStruct = size;
    padd->fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    padd->vdwACM = kManagerVersion;
    padd->vdwDriver = kDriverVersion;
    padd->fdwSupport = entry->Support();
    padd->cFormatTags = static_cast<DWORD>(driver.tags.size());
    CopyText(padd->szShortName, driver.shortName);
    CopyText(padd->szLongName, driver.longName);
    CopyText(padd->szLicensing, "Built on FFmpeg (LGPL/GPL).");
    return MMSYSERR_NOERROR;
}

// *phad is cleared before the id is looked up, so a failed open leaves the caller with a null
// handle rather than a stale one.
MMRESULT acmDriverOpen(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD fdwOpen)
{
    if (!phad)
        return MMSYSERR_INVALPARAM;
    *phad = nullptr;
    auto entry = acm::FindDriver(hadid);
    if (!entry)
        return MMSYSERR_INVALHANDLE;
    if (fdwOpen != 0)
        return MMSYSERR_INVALFLAG;
    if (entry->description.openResult != MMSYSERR_NOERROR)
        return entry->description.openResult;
    try {
        *phad = reinterpret_cast<HACMDRIVER>(OpenDrivers().Add(std::make_unique<OpenDriver>(OpenDriver{entry})));
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose)
{
    if (!OpenDrivers().Find(had))
        return MMSYSERR_INVALHANDLE;
    // Checked before the removal, so a call refused for its flags leaves the driver open.
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    OpenDrivers().Remove(had);
    return MMSYSERR_NOERROR;
}

// Refills the caller's one structure for each tag, so the callback must copy what it wants to
// keep. Tag indexes restart at 0 with each driver.
MMRESULT acmFormatTagEnumA(HACMDRIVER had, LPACMFORMATTAGDETAILSA paftd, ACMFORMATTAGENUMCBA fnCallback,
                           DWORD_PTR dwInstance, DWORD fdwEnum)
{
    std::vector<std::shared_ptr<const DriverEntry>> drivers;
    if (!DriversOf(had, drivers))
        return MMSYSERR_INVALHANDLE;
    if (fdwEnum != 0)
        return MMSYSERR_INVALFLAG;
    if (!paftd || !fnCallback ||
        !DetailsSizeOk(paftd->cbStruct, ACMFORMATTAGDETAILSA_SIZE32, sizeof(ACMFORMATTAGDETAILSA)))
        return MMSYSERR_INVALPARAM;
    for (const auto& entry : drivers) {
        const auto& tags = entry->description.tags;
        for (size_t index = 0; index < tags.size(); ++index) {
            // The memset clears cbStruct too, so its value is saved and put back.
            DWORD size = paftd->cbStruct;
            std::memset(paftd, 0, sizeof *paftd);
            paftd->cbStruct = size;
            paftd->dwFormatTagIndex = static_cast<DWORD>(index);
            paftd->dwFormatTag = tags[index].tag;
            paftd->cbFormatSize = DriverEntry::FormatSize(tags[index]);
            paftd->fdwSupport = entry->Support();
            paftd->cStandardFormats = static_cast<DWORD>(tags[index].formats.size());
            CopyText(paftd->szFormatTag, tags[index].name);
            if (!fnCallback(entry->Id(), paftd, dwInstance, entry->Support()))
                return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric)
{
    if (!pMetric)
        return MMSYSERR_INVALPARAM;
    std::vector<std::shared_ptr<const DriverEntry>> drivers;
    // An object is tried as a driver id first, then as an open driver handle. Null skips the id
    // lookup, and DriversOf then gathers the enabled drivers.
    if (auto entry = hao ? acm::FindDriver(reinterpret_cast<HACMDRIVERID>(hao)) : nullptr)
        drivers.push_back(entry);
    else if (!DriversOf(reinterpret_cast<HACMDRIVER>(hao), drivers))
        return MMSYSERR_INVALHANDLE;
    DWORD value = 0;
    switch (uMetric) {
    // Gives 1 for an id or an open handle; for null, disabled drivers are left out.
    case ACM_METRIC_COUNT_DRIVERS:
        value = static_cast<DWORD>(drivers.size());
        break;
    case ACM_METRIC_MAX_SIZE_FORMAT:
        // Starting from the bare header keeps the answer at 18 bytes or more, even with no
        // drivers.
        value = sizeof(WAVEFORMATEX);
        for (const auto& entry : drivers)
            value = std::max(value, entry->MaxFormatSize());
        break;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
    *static_cast<DWORD*>(pMetric) = value;
    return MMSYSERR_NOERROR;
}

// Goes over the matching formats twice: first to find the largest and refuse a buffer too small
// for it before a callback has run, then to copy each one into pafd->pwfx and call back.
MMRESULT acmFormatEnumA(HACMDRIVER had, LPACMFORMATDETAILSA pafd, ACMFORMATENUMCBA fnCallback, DWORD_PTR dwInstance,
                        DWORD fdwEnum)
{
    constexpr DWORD kKnown = ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NCHANNELS |
                             ACM_FORMATENUMF_NSAMPLESPERSEC | ACM_FORMATENUMF_WBITSPERSAMPLE;
    std::vector<std::shared_ptr<const DriverEntry>> drivers;
    if (!DriversOf(had, drivers))
        return MMSYSERR_INVALHANDLE;
    if (fdwEnum & ~kKnown)
        return MMSYSERR_INVALFLAG;
    if (!pafd || !fnCallback || !pafd->pwfx ||
        !DetailsSizeOk(pafd->cbStruct, ACMFORMATDETAILSA_SIZE32, sizeof(ACMFORMATDETAILSA)))
        return MMSYSERR_INVALPARAM;
    FormatFilter filter{fdwEnum, {}};
    // The filter is a copy because the enumeration overwrites pafd->pwfx with each format found.
    // From a buffer shorter than the header only cbwfx bytes are read, and the remaining fields
    // stay 0.
    std::memcpy(&filter.wanted, pafd->pwfx, std::min<size_t>(pafd->cbwfx, sizeof filter.wanted));

    // The buffer must hold every format that will be copied into it.
    size_t needed = 0;
    // A larger format that the filter leaves out does not make the buffer too small. With no
    // match, `needed` stays 0 and the call succeeds without a callback.
    for (const auto& entry : drivers)
        for (const auto& tag : entry->description.tags)
            for (const auto& format : tag.formats)
                if (filter.Matches(format.Format()))
                    needed = std::max(needed, format.Size());
    const DWORD bufferSize = pafd->cbwfx;
    if (bufferSize < needed)
        return MMSYSERR_INVALPARAM;

    for (const auto& entry : drivers)
        for (const auto& tag : entry->description.tags)
            for (size_t index = 0; index < tag.formats.size(); ++index) {
                const AcmFormatRecord& format = tag.formats[index];
                if (!filter.Matches(format.Format()))
                    continue;
                std::memcpy(pafd->pwfx, format.Bytes(), format.Size());
                // The index counts a tag's formats before filtering: if only the third matches,
                // the callback sees 2.
                pafd->dwFormatIndex = static_cast<DWORD>(index);
                pafd->dwFormatTag = tag.tag;
                pafd->fdwSupport = entry->Support();
                pafd->cbwfx = static_cast<DWORD>(format.Size());
                CopyText(pafd->szFormat, Describe(format.Format()));
                BOOL more = fnCallback(entry->Id(), pafd, dwInstance, entry->Support());
                // Restored before `more` is tested, so an early stop also gives the caller its
                // size back. With a 50-byte buffer and an 18-byte format, the callback sees 18 and
                // the caller 50 again.
                pafd->cbwfx = bufferSize;
                if (!more)
                    return MMSYSERR_NOERROR;
            }
    return MMSYSERR_NOERROR;
}
