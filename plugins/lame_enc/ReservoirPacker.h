// Lays EncodedFrames one after another into one Layer III stream. Each
// frame keeps its header and side information, main_data_begin included, so
// its main data goes where that says: main_data_begin bytes before its body,
// in the bodies of the frames before it. Within the run of one encoder that
// is where the encoder put it. Where the runs of two encoders meet, the
// bytes it points into must still be free in the stream so far, which
// FreeAfter lets the caller check before choosing where to switch. Bytes no
// main data takes are zero (ancillary data to a decoder).
#pragma once

#include "EncodedFrame.h"
#include "Crc16.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace lame_enc {

class ReservoirPacker {
public:
    // The bytes free for the next frame's main data (before its body) once
    // `count` frames from `frames` are appended.
    template <typename FrameAt>
    size_t FreeAfter(FrameAt frames, size_t count) const
    {
        uint64_t end = bodyEnd;
        uint64_t written = writeEnd;
        for (size_t i = 0; i < count; ++i) {
            const EncodedFrame& frame = frames(i);
            written = end - frame.mainDataBegin + frame.mainData.size();
            end += frame.bodyBytes;
        }
        return static_cast<size_t>(end - written);
    }

    // Appends a frame; false (nothing appended) when its main data would
    // start before the stream's free bytes.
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
