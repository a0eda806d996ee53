// One libmp3lame encoder over a run of the stream's frames, for the threaded
// stream: fed whole frames of PCM that start at a frame boundary of the
// stream, so that its frame m is the stream's frame FirstFrame() + m, and its
// output taken apart into EncodedFrames as each frame is complete. A frame
// counts as complete once all its bytes are out, which before Finish means
// the encoder has seen the audio after it: every frame taken from an
// unfinished encoder is one a single encoder over the whole stream could
// have written there. Used by one thread at a time.
#pragma once

#include "EncodedFrame.h"
#include "LameEncoderInterface.h"

#include <lame/lame.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace lame_enc {

class SegmentEncoder {
public:
    ~SegmentEncoder();
    SegmentEncoder(const SegmentEncoder&) = delete;
    SegmentEncoder& operator=(const SegmentEncoder&) = delete;

    // An encoder for `config` whose first frame is the stream's `firstFrame`.
    // With `tagFrame` it writes the Xing/LAME frame ahead of its frames (kept
    // apart, see TagFrame). No ReplayGain analysis: a part of the track
    // cannot give the track's. Null when libmp3lame refuses.
    static std::unique_ptr<SegmentEncoder> Open(const BE_CONFIG& config, int64_t firstFrame, bool tagFrame);

    // Samples per channel in a frame; the encoder's delay in samples.
    int FrameSamples() const { return frameSamples; }
    int Delay() const { return lame_get_encoder_delay(encoder); }

    // Encodes `frames` sample frames (all channels) of interleaved PCM.
    bool Encode(const int16_t* samples, size_t frames);
    // Flushes: the stream ends here, and every frame is complete.
    bool Finish();
    bool Finished() const { return finished; }

    // The stream's index of the first frame still held, and the frames held.
    int64_t FirstFrame() const { return firstHeld; }
    int64_t EndFrame() const { return firstHeld + static_cast<int64_t>(frames.size()); }
    const EncodedFrame& Frame(int64_t index) const { return frames[static_cast<size_t>(index - firstHeld)]; }
    // Lets go of the frames before `index`.
    void DropBefore(int64_t index);

    // The tag frame as the encoder laid it out (its counts to be filled in
    // by the caller); empty for an encoder opened without one.
    std::vector<BYTE> TagFrame() const;
    // The placeholder the encoder wrote first; empty without one.
    const std::vector<BYTE>& TagPlaceholder() const { return placeholder; }

    // False once the encoder's output could not be read as Layer III frames.
    bool Sound() const { return sound; }

private:
    SegmentEncoder() = default;
    bool Take(int result);
    void Split();

    lame_t encoder = nullptr;
    int channels = 2;
    int frameSamples = 1152;
    bool expectTag = false;
    bool finished = false;
    bool sound = true;
    std::vector<BYTE> output;     // the encoder's bytes from the first unread frame on
    std::vector<BYTE> outputArea; // what one call may write
    std::vector<BYTE> bodies;     // the bodies of the frames read, the last 511+ bytes kept
    size_t bodiesBase = 0;        // body position of bodies[0]
    size_t bodyEnd = 0;           // body position after the last frame read
    std::vector<BYTE> placeholder;
    int64_t firstHeld = 0;
    std::deque<EncodedFrame> frames;
};

} // namespace lame_enc
