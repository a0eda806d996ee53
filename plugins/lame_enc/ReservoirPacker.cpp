#include "ReservoirPacker.h"

#include <algorithm>
#include <cstring>

namespace lame_enc {

bool ReservoirPacker::Append(const EncodedFrame& frame)
{
    if (frame.mainDataBegin > bodyEnd || bodyEnd - frame.mainDataBegin < writeEnd ||
        frame.mainData.size() > frame.mainDataBegin + frame.bodyBytes)
        return false;
    const uint64_t start = bodyEnd - frame.mainDataBegin;
    pending.push_back({frame.head, bodyEnd, bodyEnd + frame.bodyBytes});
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
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(dropped - bodiesBase));
    bodiesBase = dropped;
}

} // namespace lame_enc
