#include "SegmentEncoder.h"

#include "Layer3Frame.h"
#include "LameSettings.h"

#include <algorithm>

namespace lame_enc {

namespace {

// main_data_begin reaches back at most 511 bytes; that much of the bodies
// read is kept for the frames still to come.
constexpr size_t kReservoirReach = 511;

// libmp3lame's worst case for one call: 1.25 bytes per sample and 7200.
size_t OutputAreaFor(size_t frames) { return frames * 5 / 4 + 7200; }

} // namespace

SegmentEncoder::~SegmentEncoder()
{
    if (encoder)
        lame_close(encoder);
}

std::unique_ptr<SegmentEncoder> SegmentEncoder::Open(const BE_CONFIG& config, int64_t firstFrame, bool tagFrame)
{
    BE_CONFIG settings = config;
    settings.bWriteVBRHeader = tagFrame ? TRUE : FALSE;
    BE_ERR error = BE_ERR_SUCCESS;
    std::unique_ptr<SegmentEncoder> opened(new SegmentEncoder);
    opened->encoder = LameSettings::Open(settings, LameSettings::Analysis::None, &error);
    if (!opened->encoder)
        return nullptr;
    opened->channels = BeInputChannels(config);
    opened->frameSamples = lame_get_framesize(opened->encoder);
    opened->expectTag = tagFrame;
    opened->firstHeld = firstFrame;
    return opened;
}

bool SegmentEncoder::Encode(const int16_t* samples, size_t count)
{
    if (finished || !sound)
        return false;
    if (count == 0)
        return true;
    outputArea.resize(OutputAreaFor(count));
    const int capacity = static_cast<int>(outputArea.size());
    int result;
    if (channels == 1) {
        result = lame_encode_buffer(encoder, samples, samples, static_cast<int>(count), outputArea.data(), capacity);
    } else {
        // libmp3lame only reads the samples; its prototype lacks the const.
        result = lame_encode_buffer_interleaved(encoder, const_cast<short*>(samples), static_cast<int>(count),
                                                outputArea.data(), capacity);
    }
    return Take(result);
}

bool SegmentEncoder::Finish()
{
    if (finished || !sound)
        return false;
    finished = true;
    outputArea.resize(OutputAreaFor(static_cast<size_t>(frameSamples) * 2));
    if (!Take(lame_encode_flush(encoder, outputArea.data(), static_cast<int>(outputArea.size()))))
        return false;
    // Whatever is left is no whole frame: the encoder's output is not one.
    if (!output.empty())
        sound = false;
    return sound;
}

bool SegmentEncoder::Take(int result)
{
    if (result < 0) {
        sound = false;
        return false;
    }
    output.insert(output.end(), outputArea.begin(), outputArea.begin() + result);
    Split();
    return sound;
}

void SegmentEncoder::Split()
{
    size_t at = 0;
    Layer3Frame frame;
    while (sound && Layer3Frame::Read(output.data() + at, output.size() - at, &frame) &&
           frame.frameBytes <= output.size() - at) {
        const BYTE* bytes = output.data() + at;
        at += frame.frameBytes;
        // The tag frame's placeholder comes first: a header and zeros, which
        // no frame of audio is (its global gain is never 0). Frames of the
        // stream's bitrate too short to hold the tag get none.
        if (expectTag) {
            expectTag = false;
            if (std::all_of(bytes + 4, bytes + frame.frameBytes, [](BYTE b) { return b == 0; })) {
                placeholder.assign(bytes, bytes + frame.frameBytes);
                continue;
            }
        }
        // The body goes behind the others; the main data is read from there.
        const size_t bodyStart = bodyEnd;
        bodies.insert(bodies.end(), bytes + frame.headBytes, bytes + frame.frameBytes);
        bodyEnd += frame.BodyBytes();
        if (frame.mainDataBegin > bodyStart - bodiesBase ||
            frame.mainDataBytes > frame.mainDataBegin + frame.BodyBytes()) {
            sound = false;
            break;
        }
        EncodedFrame taken;
        taken.head.assign(bytes, bytes + frame.headBytes);
        taken.bodyBytes = frame.BodyBytes();
        taken.mainDataBegin = frame.mainDataBegin;
        const BYTE* mainData = bodies.data() + (bodyStart - bodiesBase - frame.mainDataBegin);
        taken.mainData.assign(mainData, mainData + frame.mainDataBytes);
        frames.push_back(std::move(taken));
    }
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(at));
    // A stream that does not start with a frame header is none.
    if (output.size() >= 4 && !Layer3Frame::Read(output.data(), output.size(), &frame) && output.size() >= 64)
        sound = false;
    if (bodies.size() > 4 * kReservoirReach) {
        const size_t drop = bodies.size() - kReservoirReach;
        bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(drop));
        bodiesBase += drop;
    }
}

void SegmentEncoder::DropBefore(int64_t index)
{
    while (firstHeld < index && !frames.empty()) {
        frames.pop_front();
        ++firstHeld;
    }
}

std::vector<BYTE> SegmentEncoder::TagFrame() const
{
    if (placeholder.empty())
        return {};
    std::vector<BYTE> frame(placeholder.size());
    size_t size = lame_get_lametag_frame(encoder, frame.data(), frame.size());
    frame.resize(size == placeholder.size() ? size : 0);
    return frame;
}

} // namespace lame_enc
