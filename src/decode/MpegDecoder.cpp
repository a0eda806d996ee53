#include "decode/MpegDecoder.h"

#include <mpg123.h>

#include "core/CodecLibraries.h"

#include <cstring>
#include <new>

namespace sonomill {

MpegDecoder::MpegDecoder()
{
    // The first call into libmpg123: without it the decoder is not Ready and
    // says why.
    if (const std::string& problem = CodecProblem(CodecLibrary::mpg123); !problem.empty()) {
        lastMessage = problem;
        return;
    }
    // A no-op since libmpg123 1.27; still required by older ones.
    if (mpg123_init() != MPG123_OK)
        return;
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder)
        return;
    // Quiet: the library prints nothing. No gapless trimming until asked
    // for: every frame gives all its samples, encoder delay and padding
    // included.
    bool ok = mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
              mpg123_param(decoder, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) == MPG123_OK &&
              mpg123_format_none(decoder) == MPG123_OK;
    // Signed 16-bit output at whatever rate and channel count the stream has.
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; ok && i < rateCount; ++i)
        ok = mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    if (!ok || mpg123_open_feed(decoder) != MPG123_OK) {
        mpg123_delete(decoder);
        return;
    }
    handle = decoder;
}

MpegDecoder::~MpegDecoder()
{
    if (handle) {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
}

MpegDecoder::DecodeStatus MpegDecoder::Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                              uint32_t outputSize, uint32_t& written)
{
    written = 0;
    if (!handle)
        return DECODE_ERROR;
    if (inputLength > 0 && input) {
        if (mpg123_feed(handle, input, inputLength) != MPG123_OK) {
            if (mpg123_errcode(handle) == MPG123_OUT_OF_MEM)
                throw std::bad_alloc();
            lastMessage = mpg123_strerror(handle);
            return DECODE_ERROR;
        }
    }
    for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int result = mpg123_decode_frame(handle, &frameNumber, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            // Announced before the first frame and whenever the format
            // changes; the frame itself comes with the next call.
            int encoding = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            continue;
        }
        if (result == MPG123_OK) {
            if (bytes > outputSize)
                return DECODE_ERROR; // cannot happen with 16-bit output and a 4608-byte area
            if (bytes > 0)
                std::memcpy(output, audio, bytes);
            written = static_cast<uint32_t>(bytes);
            lastMessage.clear(); // what an earlier, recovered frame said no longer holds
            return DECODE_OK;
        }
        if (result == MPG123_NEED_MORE)
            return DECODE_NEED_MORE;
        lastMessage = mpg123_strerror(handle);
        return DECODE_ERROR;
    }
}

bool MpegDecoder::SetGapless(bool on)
{
    return handle && mpg123_param(handle, on ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) == MPG123_OK;
}

int64_t MpegDecoder::InputOffset() const { return handle ? static_cast<int64_t>(mpg123_tell_stream(handle)) : 0; }

} // namespace sonomill
