// What the Ogg Vorbis encode stage is asked to write: the stream's layout and
// either libvorbisenc's managed bitrate mode or its quality mode.
#pragma once

#include <cstdint>

namespace sonomill {

struct OggEncoderSettings {
    uint32_t channels;
    uint32_t sampleRate;
    // Managed mode, bits per second; a nominal bitrate of 0 selects quality mode.
    int32_t bitrate;
    int32_t minBitrate;
    int32_t maxBitrate;
    // Quality mode: the job's setting (see OggEncodeStage::QualityFromSetting).
    uint32_t qualitySetting;
};

} // namespace sonomill
