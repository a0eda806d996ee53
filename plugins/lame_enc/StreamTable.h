// The process's open encoder streams by handle, and the tag frame of the
// stream closed last (which beWriteVBRHeader writes after the caller has
// closed both the stream and the file). Safe to use from any thread.
#pragma once

#include "LameEncoderInterface.h"
#include "EncoderStream.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lame_enc {

class StreamTable {
public:
    static StreamTable& Instance();

    // Takes the stream and gives it a new handle (never 0).
    HBE_STREAM Add(std::unique_ptr<EncoderStream> stream);
    // The stream of `handle`, kept alive while the caller holds it; null for
    // a handle that names no open stream.
    std::shared_ptr<EncoderStream> Find(HBE_STREAM handle);
    // Forgets `handle` and makes its stream's tag frame the last one; false
    // for a handle that names no open stream. The stream goes when its last
    // user lets go of it.
    bool Close(HBE_STREAM handle);
    // The last closed stream's tag frame; empty when there is none.
    std::vector<BYTE> LastTagFrame();
    // Whether the last closed stream was asked for a tag frame that its
    // frames were too short to hold (EncoderStream::TagFrameDeclined).
    bool LastTagFrameDeclined();
    // Forgets the last tag frame if it still is `frame` (once it is written).
    void ForgetTagFrame(const std::vector<BYTE>& frame);

private:
    StreamTable() = default;

    std::mutex lock;
    std::map<HBE_STREAM, std::shared_ptr<EncoderStream>> streams;
    HBE_STREAM lastHandle = 0;
    std::vector<BYTE> lastTagFrame;
    bool lastDeclined = false;
};

} // namespace lame_enc
