// Where each channel of a Vorbis stream sits in interleaved WAV-order PCM.
// Vorbis I fixes the order of 1-8 channels and it differs from the WAV
// order from three channels on (the centre comes second); the decoder and
// the encoder permute with this table so that other players and tools put
// every channel on its speaker. More than eight channels have no defined
// order and keep theirs.
#pragma once

#include <cstdint>

namespace sonomill {

class VorbisChannelOrder {
public:
    // The WAV position of Vorbis channel `vorbisChannel` of a stream of
    // `channels` channels.
    static int WavPosition(int channels, int vorbisChannel)
    {
        if (channels < 1 || channels > kMaxOrdered)
            return vorbisChannel;
        return kWavPosition[channels - 1][vorbisChannel];
    }

private:
    static constexpr int kMaxOrdered = 8;
    // Row n: a stream of n channels; entry c: the WAV position of Vorbis channel c.
    static constexpr uint8_t kWavPosition[kMaxOrdered][kMaxOrdered] = {
        {0},                      // 1: mono
        {0, 1},                   // 2: L R
        {0, 2, 1},                // 3: Vorbis L C R; WAV L R C
        {0, 1, 2, 3},             // 4: FL FR RL RR, the same in both
        {0, 2, 1, 3, 4},          // 5: Vorbis FL C FR RL RR; WAV FL FR C BL BR
        {0, 2, 1, 4, 5, 3},       // 6: Vorbis FL C FR RL RR LFE; WAV FL FR C LFE BL BR
        {0, 2, 1, 5, 6, 4, 3},    // 7: Vorbis FL C FR SL SR RC LFE; WAV FL FR C LFE BC SL SR
        {0, 2, 1, 6, 7, 4, 5, 3}, // 8: Vorbis FL C FR SL SR RL RR LFE; WAV FL FR C LFE BL BR SL SR
    };
};

} // namespace sonomill
