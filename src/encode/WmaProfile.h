// Builds the one-stream Windows Media profile the WMA encoder writes: an
// audio stream whose codec format is the installed format that matches the
// requested bitrate, rate and channel count (see AcmFormatFinder).
#pragma once

#include <cstdint>

#include "wmf/Wmf.h"

namespace sonomill {

struct WmaProfileRequest {
    uint32_t bitrate;    // bits per second
    uint32_t formatTag;  // wave format tag of the codec (0x161, Windows Media Audio)
    uint32_t sampleRate; // samples per second
    uint32_t channels;   // channel count
};

// A new profile named "Custom Profile" with the audio stream of `request`
// in *profile (the caller owns the reference). E_INVALIDARG for null
// arguments; NS_E_AUDIO_CODEC_NOT_INSTALLED (0xC00D0BC2) when no format
// matches; a failing runtime call's result, after releasing what was made.
// Shows nothing. Any thread; keeps no state.
HRESULT BuildWmaProfile(const WmaProfileRequest* request, IWMProfile** profile);

// Adds stream 1, "Audio Stream" on connection "Audio", in the matching codec
// format and at that format's own bitrate. 0xC00D0BC2 when nothing matches.
HRESULT AddAudioStream(IWMProfile* profile, const WmaProfileRequest& request);

// Sets the stream's number, names, bitrate and media type, in that order,
// stopping at the first failure.
HRESULT ConfigureStream(IWMStreamConfig* stream, WORD streamNumber, const WCHAR* streamName,
                        const WCHAR* connectionName, DWORD bitrate, WM_MEDIA_TYPE* mediaType);

} // namespace sonomill
