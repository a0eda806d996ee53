// Fills in a Xing/Info frame with a LAME tag, as libmp3lame laid it out for
// the stream's settings, with the counts of a stream it did not see whole:
// frames, bytes and seek table of the Xing header, and the LAME tag's
// encoder delay and padding, music length and CRCs. What the settings decide
// (version, VBR method, lowpass, flags) stays as libmp3lame wrote it.
#pragma once

#include "LameEncoderInterface.h"

#include <cstdint>
#include <vector>

namespace lame_enc {

struct StreamCounts {
    uint64_t frames = 0;                 // music frames, the tag frame not counted
    uint64_t musicBytes = 0;             // their bytes
    const std::vector<uint64_t>* starts; // each music frame's offset from the first
    uint16_t musicCrc = 0;               // CRC-16 of the music frames' bytes
    unsigned delay = 0;                  // encoder delay, samples
    unsigned padding = 0;                // samples of the last frames past the audio
};

class LameTagFrame {
public:
    // Fills in `frame`; false when it holds no Xing or Info header with a
    // LAME tag.
    static bool Fill(std::vector<BYTE>* frame, const StreamCounts& counts);
};

} // namespace lame_enc
