// An MPEG audio decoder (MPEG-1, 2 and 2.5, Layers I, II and III) over
// libmpg123's feed interface: the caller hands it the stream in pieces of
// any size, and each Decode call gives back at most one frame as signed
// 16-bit little-endian PCM, interleaved when the stream has two channels, at
// the stream's own rate and channel count. By default nothing is trimmed: the
// encoder's delay and padding stay in the output, as `mpg123 --no-gapless`
// decodes it; a Xing/Info frame is recognised and gives no audio. Gapless
// decoding (SetGapless) removes the delay and padding a LAME tag in that
// frame records, and the decoder's own delay, as `mpg123` decodes it: the
// stream must then be fed from its first frame on.
//
// One object per stream, used by one thread at a time. Nothing is printed.
#pragma once

#include <cstdint>
#include <string>

struct mpg123_handle_struct;

namespace sonomill {

class MpegDecoder {
public:
    enum DecodeStatus : int32_t {
        DECODE_OK = 0,        // one frame decoded into the output area
        DECODE_NEED_MORE = 1, // the queued input holds no complete frame yet
        DECODE_ERROR = -1,    // the bytes at the front could not be used; they are dropped
    };

    // The largest output of one frame: 1152 samples of two 16-bit channels.
    static constexpr uint32_t kMaxFrameBytes = 4608;

    // Sets up a decoder; Ready() tells whether libmpg123 could be started
    // (LastMessage() says why not when the library is not there).
    MpegDecoder();
    // Releases the decoder and any input still queued in it.
    virtual ~MpegDecoder();
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    bool Ready() const { return handle != nullptr; }

    // Turns gapless decoding on or off; to be called before the first
    // Decode. False when libmpg123 refuses it (a build without gapless
    // support), with the decoder left as it was.
    bool SetGapless(bool on);

    // Queues `inputLength` bytes of `input` (a copy is kept: the caller may
    // reuse its buffer at once; `input` may be null when the length is 0),
    // then decodes at most one frame from the front of the queue into
    // `output`, which holds `outputSize` bytes (at least kMaxFrameBytes).
    // `written` gets the frame's byte length on DECODE_OK and 0 otherwise.
    // DECODE_ERROR is not lasting: the next call goes on behind the bytes that
    // could not be used. A stream whose rate or channel count changes goes on
    // decoding in its new format (see Rate and Channels). Throws
    // std::bad_alloc when the input cannot be queued for want of memory.
    DecodeStatus Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputSize,
                        uint32_t& written);

    // Format of the frames being decoded, as the stream last announced it
    // (0 before the first frame).
    long Rate() const { return rate; }
    int Channels() const { return channels; }
    // Bytes of the stream the decoder has parsed so far; it grows with every
    // frame decoded and every stretch of bytes dropped.
    int64_t InputOffset() const;
    // libmpg123's description of the last error it reported ("" when none);
    // the library itself prints nothing.
    const std::string& LastMessage() const { return lastMessage; }

private:
    mpg123_handle_struct* handle = nullptr;
    long rate = 0;
    int channels = 0;
    std::string lastMessage;
};

} // namespace sonomill
