/*
 * Append lays main data into one run of body bytes and queues each head, and Emit later joins
 * heads and bodies again once a body can no longer change. Positions count body bytes from the
 * stream's start, without heads; subtracting bodiesBase gives an index into bodies.
 */
#include "ReservoirPacker.h"

#include "Layer3Frame.h"

#include <algorithm>
#include <cstring>

namespace lame_enc {

bool ReservoirPacker::Append(const EncodedFrame& frame)
{
    const uint64_t asked = StartAsked(frame, bodyEnd);
    const uint64_t start = std::max(writeEnd, asked);
    if (start + frame.mainData.size() > bodyEnd + frame.bodyBytes)
        return false;
    pending.push_back({frame.head, bodyEnd, bodyEnd + frame.bodyBytes});
    // Cannot wrap, as the check above keeps writeEnd at or below bodyEnd. With bodyEnd 1000,
    // writeEnd 900 and mainDataBegin 200, start is 900 and the field becomes 100.
    if (bodyEnd - start != frame.mainDataBegin)
        Layer3Frame::SetMainDataBegin(pending.back().head.data(), static_cast<size_t>(bodyEnd - start));
    bodyEnd += frame.bodyBytes;
    bodies.resize(static_cast<size_t>(bodyEnd - bodiesBase), 0);
    if (!frame.mainData.empty())
        std::memcpy(bodies.data() + (start - bodiesBase), frame.mainData.data(), frame.mainData.size());
    writeEnd = start + frame.mainData.size();
    return true;
}

void ReservoirPacker::Emit(uint64_t until, std::vector<BYTE>* out)
{
    uint64_t dropped = bodiesBase;
    while (!pending.empty() && pending.front().bodyEnd <= until) {
        const Pending& frame = pending.front();
        const BYTE* body = bodies.data() + (frame.bodyStart - bodiesBase);
        const size_t bodyBytes = static_cast<size_t>(frame.bodyEnd - frame.bodyStart);
        frameStarts.push_back(bytesTaken);
        out->insert(out->end(), frame.head.begin(), frame.head.end());
        out->insert(out->end(), body, body + bodyBytes);
        crc.Add(frame.head.data(), frame.head.size());
        crc.Add(body, bodyBytes);
        bytesTaken += frame.head.size() + bodyBytes;
        dropped = frame.bodyEnd;
        pending.pop_front();
    }
    // Erased only after the loop, since positions inside it are still relative to the old
    // bodiesBase.
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(dropped - bodiesBase));
    bodiesBase = dropped;
}

} // namespace lame_enc
