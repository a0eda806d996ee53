// Keeps one PCM format across a stream whose format changes part-way (MP3
// files joined end to end, streams that switch rate or mode): PCM in the
// kept format passes as it is, any other segment is converted to it through
// the library's resampler, one continuous resampler state per segment.
//
// Use: Keep the format the stream was announced in, then Append each decoded
// piece with its own rate and channel count. 16-bit PCM, one or two
// channels. One object per stream, used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/StreamBuffer.h"
#include "decode/ResampleState.h"

namespace sonomill {

class PcmFormatKeeper {
public:
    void Keep(uint32_t rate, uint32_t channels);
    bool Kept() const { return keptRate != 0; }
    bool Matches(uint32_t rate, uint32_t channels) const { return rate == keptRate && channels == keptChannels; }
    uint32_t Rate() const { return keptRate; }
    uint32_t Channels() const { return keptChannels; }

    // Appends `bytes` of 16-bit PCM at `rate` with `channels` channels to
    // `out` in the kept format. `pcm` must not lie in `out`. False when the
    // resampler does not cover the pair (nothing is appended then).
    bool Append(const uint8_t* pcm, uint32_t bytes, uint32_t rate, uint32_t channels, StreamBuffer& out);

private:
    uint32_t keptRate = 0;
    uint32_t keptChannels = 0;
    ResampleState segment; // of the segment being converted
};

} // namespace sonomill
