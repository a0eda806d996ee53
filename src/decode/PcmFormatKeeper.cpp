/*
 * Copies 16-bit PCM that is already in the kept format and sends the rest through one resampler
 * state, which starts afresh when the rate or channel count to be converted changes.
 */
#include "decode/PcmFormatKeeper.h"

#include <cstring>

namespace sonomill {

void PcmFormatKeeper::Keep(uint32_t rate, uint32_t channels)
{
    keptRate = rate;
    keptChannels = channels;
    segment = ResampleState();
}

bool PcmFormatKeeper::Append(const uint8_t* pcm, uint32_t bytes, uint32_t rate, uint32_t channels,
                             StreamBuffer& out)
{
    if (Matches(rate, channels)) {
        std::memcpy(out.Reserve(bytes), pcm, bytes);
        out.Commit(bytes);
        return true;
    }
    if (segment.srcRate != rate || segment.srcChannels != channels) {
        // A new segment: its resampling starts afresh.
        segment = ResampleState();
        segment.srcRate = rate;
        segment.srcChannels = channels;
        segment.srcBits = 16;
        segment.dstRate = keptRate;
        segment.dstChannels = keptChannels;
        segment.dstBits = 16;
    }
    if (!ResamplerCovers(segment))
        return false;
    segment.inBytes = bytes;
    // Sizing steps a copy of the state, so nothing advances yet, but it does set segment.outBytes,
    // the bound the conversion writes within.
    uint32_t size = ResampleSize(segment);
    if (size == kResampleSizeLimit)
        return false;
    uint8_t* area = out.Reserve(size);
    // Equal rates, such as mono to stereo at 44100 Hz, belong to Upsample; Downsample does nothing
    // for them.
    if (segment.srcRate > segment.dstRate)
        Downsample(segment, pcm, area);
    else
        Upsample(segment, pcm, area);
    out.Commit(size);
    return true;
}

} // namespace sonomill
