/*
 * Searches through three nested listings: acmDriverEnum calls OnDriver, which lists that driver's
 * tags through OnFormatTag, which lists the wanted tag's formats through OnFormat. The static
 * callbacks get the finder back from the instance value and forward to it. OnFormat copies a match
 * into best, because the listed record lives in a buffer local to OnFormatTag. The levels share
 * best and status, which Done reads to refuse further drivers and tags, and FindFormat returns
 * status at the end.
 */
#include "encode/AcmFormatFinder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sonomill {

namespace {

// Format buffers hold at least this much, whatever the largest format is.
constexpr DWORD kMinimumFormatBuffer = 256;

} // namespace

HRESULT AcmFormatFinder::FindFormat(uint32_t wantedTag, uint32_t wantedBitrate, uint32_t wantedRate,
                                    uint32_t wantedChannels)
{
    // Done reads both best and status, so a leftover match or failure would refuse the first
    // driver.
    best.clear();
    status = 0;
    driver = nullptr;
    formatTag = wantedTag;
    bitrate = wantedBitrate;
    sampleRate = wantedRate;
    channels = wantedChannels;
    MMRESULT result = acmDriverEnum(&AcmFormatFinder::DriverCallback, reinterpret_cast<DWORD_PTR>(this), 0);
    if (result != MMSYSERR_NOERROR)
        return AcmStatus(result);
    // A callback can only answer go on or stop, so a failure inside the listing is picked up from
    // status here.
    return status;
}

BOOL AcmFormatFinder::DriverCallback(HACMDRIVERID id, DWORD_PTR instance, DWORD)
{
    return reinterpret_cast<AcmFormatFinder*>(instance)->OnDriver(id);
}

BOOL AcmFormatFinder::FormatTagCallback(HACMDRIVERID, LPACMFORMATTAGDETAILSA details, DWORD_PTR instance, DWORD)
{
    return reinterpret_cast<AcmFormatFinder*>(instance)->OnFormatTag(*details);
}

BOOL AcmFormatFinder::FormatCallback(HACMDRIVERID, LPACMFORMATDETAILSA details, DWORD_PTR instance, DWORD)
{
    reinterpret_cast<AcmFormatFinder*>(instance)->OnFormat(*details);
    return TRUE; // every format of the tag is looked at
}

BOOL AcmFormatFinder::OnDriver(HACMDRIVERID id)
{
    // The first driver with a match is taken: every later one is refused.
    if (Done())
        return FALSE;
    ACMDRIVERDETAILSA details;
    std::memset(&details, 0, sizeof details);
    details.cbStruct = ACMDRIVERDETAILSA_SIZE32;
    if (acmDriverDetailsA(id, &details, 0) != MMSYSERR_NOERROR)
        return FALSE; // ends the whole search
    MMRESULT result = acmDriverOpen(&driver, id, 0);
    if (result != MMSYSERR_NOERROR) {
        status = AcmStatus(result);
        return FALSE;
    }
    ACMFORMATTAGDETAILSA tagDetails;
    std::memset(&tagDetails, 0, sizeof tagDetails);
    tagDetails.cbStruct = ACMFORMATTAGDETAILSA_SIZE32;
    result = acmFormatTagEnumA(driver, &tagDetails, &AcmFormatFinder::FormatTagCallback,
                               reinterpret_cast<DWORD_PTR>(this), 0);
    bool listed = result == MMSYSERR_NOERROR;
    if (!listed)
        status = AcmStatus(result);
    // Closed whether or not the listing succeeded. A match or a failure stored by OnFormatTag can
    // still end in TRUE here; the next OnDriver call then stops through Done.
    acmDriverClose(driver, 0);
    driver = nullptr;
    return listed ? TRUE : FALSE;
}

BOOL AcmFormatFinder::OnFormatTag(const ACMFORMATTAGDETAILSA& tagDetails)
{
    if (Done())
        return FALSE;
    if (tagDetails.dwFormatTag != formatTag)
        return TRUE; // next tag
    ACMFORMATDETAILSA details;
    std::memset(&details, 0, sizeof details);
    MMRESULT result = acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &details.cbwfx);
    if (result != MMSYSERR_NOERROR) {
        status = AcmStatus(result);
        return FALSE;
    }
    std::vector<uint8_t> buffer;
    try {
        // cbwfx keeps the size the manager reported even when the buffer is larger: for 50 the
        // buffer gets 256 zeroed bytes.
        buffer.assign(std::max(details.cbwfx, kMinimumFormatBuffer), 0);
    } catch (const std::bad_alloc&) {
        status = E_OUTOFMEMORY;
        return FALSE;
    }
    formatBufferSize = buffer.size();
    auto* format = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    // ACM_FORMATENUMF_WFORMATTAG limits the listing to the tag in the record pwfx points to, so it
    // must be set before the call.
    format->wFormatTag = static_cast<WORD>(tagDetails.dwFormatTag);
    details.cbStruct = ACMFORMATDETAILSA_SIZE32;
    details.dwFormatTag = tagDetails.dwFormatTag;
    details.pwfx = format;
    result = acmFormatEnumA(driver, &details, &AcmFormatFinder::FormatCallback, reinterpret_cast<DWORD_PTR>(this),
                            ACM_FORMATENUMF_WFORMATTAG);
    if (result != MMSYSERR_NOERROR) {
        status = AcmStatus(result);
        return FALSE;
    }
    return TRUE;
}

void AcmFormatFinder::OnFormat(const ACMFORMATDETAILSA& details)
{
    if (details.dwFormatTag != formatTag || !details.pwfx)
        return;
    const WAVEFORMATEX& format = *details.pwfx;
    // Only a wanted bitrate that is a multiple of 500 can match: 16001 bytes per second make
    // 128008 bits, rounded to 128000.
    if (RoundedBitrate(format.nAvgBytesPerSec) != bitrate)
        return;
    if (format.nChannels != channels || format.nSamplesPerSec != sampleRate)
        return;
    // The largest block alignment wins; of equal ones, the later format.
    if (const WAVEFORMATEX* current = Best(); current && format.nBlockAlign < current->nBlockAlign)
        return;
    // The extra bytes follow the 18-byte header, so a cbSize of 10 makes a 28-byte copy.
    size_t size = sizeof(WAVEFORMATEX) + format.cbSize;
    if (size > formatBufferSize)
        return; // a record that claims more extra bytes than it can hold
    auto* bytes = reinterpret_cast<const uint8_t*>(&format);
    try {
        best.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        best.clear();
        status = E_OUTOFMEMORY;
    }
}

} // namespace sonomill
