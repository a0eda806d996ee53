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

    // Sets the encoder's parameters from a checked record and initialises
    // them (lame_init_params). Everything not in the record keeps
    // libmp3lame's default, as the lame command does. Writes no ID3 tags and
    // keeps libmp3lame's messages off stderr.
    static BE_ERR Apply(const BE_CONFIG& config, lame_t encoder);

    // Channels the stream takes: one for mono, else two.
    static int Channels(const BE_CONFIG& config);
    // The MP3's sample rate: dwReSampleRate, or dwSampleRate when that is 0.
    static DWORD OutputRate(const BE_CONFIG& config);
};

} // namespace lame_enc
