// Lays EncodedFrames one after another into one Layer III stream. A frame's
// main data goes where its main_data_begin says, main_data_begin bytes
// before its body in the bodies of the frames before it: within the run of
// one encoder that is where the encoder put it. Where the runs of two
// encoders meet, the next encoder may point further back than the bytes
// the previous one left free; its main data then starts right after the main
// data before it, with main_data_begin rewritten (and the frame's CRC), and
// the frames after it move up as far as needed, as long as each frame's main
// data still ends inside its own body. Fits lets the caller check that before
// choosing where to switch. Bytes no main data takes are zero (ancillary
// data to a decoder).
#pragma once

#include "EncodedFrame.h"
#include "Crc16.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace lame_enc {

class ReservoirPacker {
public:
    // Whether frames(0) .. frames(count - 1) can be appended and leave the
    // stream as their encoder laid it out. From frame `settledFrom` on the
    // frames are one encoder's in its order: once one of them goes where its
    // main_data_begin says, all later ones do. Main data still moved up at
    // the last frame could overflow a frame to come, so that is a no.
    template <typename FrameAt>
    bool Fits(FrameAt frames, size_t count, size_t settledFrom) const
    {
        uint64_t end = bodyEnd;
        uint64_t written = writeEnd;
        for (size_t i = 0; i < count; ++i) {
            const EncodedFrame& frame = frames(i);
            const uint64_t asked = StartAsked(frame, end);
            const uint64_t start = std::max(written, asked);
            if (start + frame.mainData.size() > end + frame.bodyBytes)
                return false;
            if (i >= settledFrom && start == asked)
                return true;
            written = start + frame.mainData.size();
            end += frame.bodyBytes;
        }
        return count <= settledFrom;
    }

    // Appends a frame; false (nothing appended) when its main data cannot end
    // inside its body.
    bool Append(const EncodedFrame& frame);

    // Moves the bytes of the frames no later main data can reach to *out.
    void TakeReady(std::vector<BYTE>* out) { Emit(writeEnd, out); }
    // Moves all bytes to *out: the stream ends.
    void TakeAll(std::vector<BYTE>* out) { Emit(bodyEnd, out); }

    // Frames and bytes taken so far, the offset of each frame taken, and the
    // CRC-16 of all their bytes.
    uint64_t FramesTaken() const { return frameStarts.size(); }
    uint64_t BytesTaken() const { return bytesTaken; }
    const std::vector<uint64_t>& FrameStarts() const { return frameStarts; }
    uint16_t Crc() const { return crc.Value(); }

private:
    struct Pending {
        std::vector<BYTE> head;
        uint64_t bodyStart;
        uint64_t bodyEnd;
    };
    // Where the frame's main_data_begin puts its main data when its body
    // starts at `end` (no further back than the stream's start).
    static uint64_t StartAsked(const EncodedFrame& frame, uint64_t end)
    {
        return end - std::min<uint64_t>(frame.mainDataBegin, end);
    }
    void Emit(uint64_t until, std::vector<BYTE>* out);

    std::deque<Pending> pending;
    std::vector<BYTE> bodies; // body bytes from bodiesBase on
    uint64_t bodiesBase = 0;
    uint64_t bodyEnd = 0;  // body position after the last frame appended
    uint64_t writeEnd = 0; // body position after the last main data written
    uint64_t bytesTaken = 0;
    std::vector<uint64_t> frameStarts;
    Crc16 crc;
};

} // namespace lame_enc
