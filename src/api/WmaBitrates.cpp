/*
 * Asks the Audio Compression Manager for its Windows Media Audio formats at one rate and channel
 * count and turns their byte rates into a sorted list of kbit/s. Offered prepares the format to
 * match and runs the enumeration, which calls CollectFormat for each format found; the vector
 * travels to it through the instance argument.
 */
#include "api/WmaBitrates.h"

#include <algorithm>

#include "acm/Acm.h"
#include "encode/AcmFormatFinder.h"

namespace sonomill {

namespace {

BOOL CollectFormat(HACMDRIVERID, LPACMFORMATDETAILSA details, DWORD_PTR instance, DWORD)
{
    auto* found = reinterpret_cast<std::vector<uint32_t>*>(instance);
    // 16004 bytes per second is 128032 bit/s, rounded to 128000 and listed as 128; a rate that
    // rounds to a half kilobit, such as 64500, is left out.
    uint32_t rounded = AcmFormatFinder::RoundedBitrate(details->pwfx->nAvgBytesPerSec);
    if (rounded % 1000 == 0)
        found->push_back(rounded / 1000);
    // TRUE keeps the enumeration going.
    return TRUE;
}

} // namespace

std::vector<uint32_t> WmaBitrates::Offered(uint32_t sampleRate, uint32_t channels)
{
    std::vector<uint32_t> found;
    DWORD largest = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR)
        return found;
    std::vector<uint8_t> buffer(std::max<DWORD>(largest, 256));
    auto* format = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    format->wFormatTag = WAVE_FORMAT_WMAUDIO2;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = sampleRate;
    ACMFORMATDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = WAVE_FORMAT_WMAUDIO2;
    details.pwfx = format;
    details.cbwfx = static_cast<DWORD>(buffer.size());
    acmFormatEnumA(nullptr, &details, CollectFormat, reinterpret_cast<DWORD_PTR>(&found),
                   ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NCHANNELS | ACM_FORMATENUMF_NSAMPLESPERSEC);
    std::sort(found.begin(), found.end());
    // unique drops only equal neighbours, hence the sort first.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace sonomill
