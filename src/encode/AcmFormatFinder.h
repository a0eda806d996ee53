// Finds, among the formats the installed Audio Compression Manager drivers
// list for one format tag, the one that matches a bitrate (rounded to the
// nearest 500 bits per second), a sample rate and a channel count exactly.
// Of several matches of the first driver that has any, the largest block
// alignment wins, and of equal ones the format listed last. One search per
// object; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "acm/Acm.h"
#include "core/AcmStatus.h"
#include "win32/WaveFormat.h"

namespace sonomill {

class AcmFormatFinder {
public:
    AcmFormatFinder() = default;
    virtual ~AcmFormatFinder() = default;
    AcmFormatFinder(const AcmFormatFinder&) = delete;
    AcmFormatFinder& operator=(const AcmFormatFinder&) = delete;

    // Searches the enabled drivers. Returns 0 (Best() is then the match, or
    // null when nothing matched), the first failure met during the search,
    // or 0xC00E0000 | the manager's result when the drivers cannot be listed.
    HRESULT FindFormat(uint32_t wantedTag, uint32_t wantedBitrate, uint32_t wantedRate, uint32_t wantedChannels);

    // The match (18 + cbSize bytes), owned by the finder; null when none.
    const WAVEFORMATEX* Best() const
    {
        return best.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(best.data());
    }

    // A format's bitrate rounded to the nearest 500 bits per second, halves up.
    static uint32_t RoundedBitrate(uint32_t avgBytesPerSec) { return ((avgBytesPerSec * 8 + 250) / 500) * 500; }

private:
    static BOOL DriverCallback(HACMDRIVERID id, DWORD_PTR instance, DWORD support);
    static BOOL FormatTagCallback(HACMDRIVERID id, LPACMFORMATTAGDETAILSA details, DWORD_PTR instance,
                                  DWORD support);
    static BOOL FormatCallback(HACMDRIVERID id, LPACMFORMATDETAILSA details, DWORD_PTR instance, DWORD support);
    BOOL OnDriver(HACMDRIVERID id);
    BOOL OnFormatTag(const ACMFORMATTAGDETAILSA& details);
    void OnFormat(const ACMFORMATDETAILSA& details);
    bool Done() const { return status < 0 || !best.empty(); }

    std::vector<uint8_t> best; // the best match so far, 18 + cbSize bytes
    HRESULT status = 0;
    HACMDRIVER driver = nullptr; // open while its formats are listed
    size_t formatBufferSize = 0;  // bytes of the buffer the formats are listed into
    uint32_t formatTag = WAVE_FORMAT_WMAUDIO2;
    uint32_t bitrate = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

} // namespace sonomill
