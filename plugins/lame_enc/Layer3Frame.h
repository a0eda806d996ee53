// What the reservoir repacking needs of one Layer III frame: its length,
// where its main data starts (main_data_begin, bytes before the frame's
// body) and how long that main data is (the part2_3_length of every granule
// and channel). Read from the four header bytes and the side information;
// the encoder's own frames only, so the free format is not read.
#pragma once

#include "LameEncoderInterface.h"

#include <cstddef>

namespace lame_enc {

struct Layer3Frame {
    size_t frameBytes = 0;    // the whole frame, header included
    size_t headBytes = 0;     // header, CRC and side information
    size_t mainDataBegin = 0; // bytes of earlier frames' bodies the main data starts in
    size_t mainDataBytes = 0; // the main data, the last partial byte included

    size_t BodyBytes() const { return frameBytes - headBytes; }

    // Reads the frame whose header starts `bytes`; false when fewer than its
    // header and side information are there, or they are no Layer III frame
    // of a bitrate the table names.
    static bool Read(const BYTE* bytes, size_t available, Layer3Frame* frame);

    // Sets main_data_begin in a frame's header and side information (as Read
    // accepted them) and its CRC when it has one.
    static void SetMainDataBegin(BYTE* head, size_t mainDataBegin);
};

} // namespace lame_enc
