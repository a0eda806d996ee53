#include "StreamTable.h"

namespace lame_enc {

StreamTable& StreamTable::Instance()
{
    static StreamTable table;
    return table;
}

HBE_STREAM StreamTable::Add(std::unique_ptr<EncoderStream> stream)
{
    std::lock_guard<std::mutex> guard(lock);
    // Handles count up, skipping 0 and any still open after a wrap, so a
    // stale handle does not reach a newer stream.
    do
        ++lastHandle;
    while (lastHandle == 0 || streams.count(lastHandle) != 0);
    streams.emplace(lastHandle, std::shared_ptr<EncoderStream>(std::move(stream)));
    return lastHandle;
}

std::shared_ptr<EncoderStream> StreamTable::Find(HBE_STREAM handle)
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = streams.find(handle);
    return found == streams.end() ? nullptr : found->second;
}

bool StreamTable::Close(HBE_STREAM handle)
{
    std::shared_ptr<EncoderStream> stream;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = streams.find(handle);
        if (found == streams.end())
            return false;
        stream = std::move(found->second);
        streams.erase(found);
        // From here on an older stream's tag frame must never be written.
        lastTagFrame.clear();
        lastDeclined = false;
    }
    // Outside the table's lock: the stream's own lock may be held by a call
    // still encoding.
    std::vector<BYTE> tagFrame = stream->TagFrame();
    const bool declined = stream->TagFrameDeclined();
    std::lock_guard<std::mutex> guard(lock);
    lastTagFrame = std::move(tagFrame);
    lastDeclined = declined;
    return true;
}

std::vector<BYTE> StreamTable::LastTagFrame()
{
    std::lock_guard<std::mutex> guard(lock);
    return lastTagFrame;
}

bool StreamTable::LastTagFrameDeclined()
{
    std::lock_guard<std::mutex> guard(lock);
    return lastDeclined;
}

void StreamTable::ForgetTagFrame(const std::vector<BYTE>& frame)
{
    std::lock_guard<std::mutex> guard(lock);
    if (lastTagFrame == frame)
        lastTagFrame.clear();
}

} // namespace lame_enc
