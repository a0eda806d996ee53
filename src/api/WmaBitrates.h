// The bitrates the installed Windows Media Audio formats offer for a rate
// and channel count: what GetWmaBitrates reports, so that hosts can choose a
// bitrate the WMA encode stage will find.
#pragma once

#include <cstdint>
#include <vector>

namespace sonomill {

class WmaBitrates {
public:
    // kbit/s, ascending, each once; the format's byte rate rounded to the
    // nearest 500 bit/s as the profile builder matches it. Any thread.
    static std::vector<uint32_t> Offered(uint32_t sampleRate, uint32_t channels);
};

} // namespace sonomill
