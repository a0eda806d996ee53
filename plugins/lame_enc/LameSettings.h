// Checks a BE_CONFIG record and sets up a libmp3lame encoder from it.
#pragma once

#include "LameEncoderInterface.h"

#include <lame/lame.h>

namespace lame_enc {

class LameSettings {
public:
    // Checks every field the library uses. BE_ERR_INVALID_FORMAT for a record
    // that is not BE_CONFIG_LAME, BE_ERR_INVALID_FORMAT_PARAMETERS for a
    // field out of range, else BE_ERR_SUCCESS.
    static BE_ERR Check(const BE_CONFIG& config);

    // What the encoder measures of the audio for the tag frame.
    enum class Analysis {
        ReplayGain, // the track's ReplayGain (with bWriteVBRHeader)
        None,       // nothing: the encoder sees only a part of the track
    };

    // A libmp3lame encoder set up from a checked record (lame_init_params
    // done), or null with the reason in *error. Everything not in the record
    // keeps libmp3lame's default, as the lame command does. Writes no ID3
    // tags and keeps libmp3lame's messages off stderr. Encoders are set up
    // one at a time: libmp3lame fills shared tables on its first.
    static lame_t Open(const BE_CONFIG& config, Analysis analysis, BE_ERR* error);
    // The MP3's sample rate: dwReSampleRate, or dwSampleRate when that is 0.
    static DWORD OutputRate(const BE_CONFIG& config);

private:
    static BE_ERR Apply(const BE_CONFIG& config, Analysis analysis, lame_t encoder);
};

} // namespace lame_enc
