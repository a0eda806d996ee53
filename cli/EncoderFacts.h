// What each encoder takes, as the command needs it to choose defaults that
// fit: the output rates and the most channels, and the MP3 bitrates at a
// rate. The MP3 facts repeat the encoder module's own (the command sees the
// library only through its exports); WMA's come from GetWmaBitrates and Ogg
// Vorbis's from libvorbisenc itself, asked with the settings of the job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OutputKind.h"

namespace cli {

class JobSettings;

class EncoderFacts {
public:
    // Whether the encoder of `job`'s kind takes `rate` with the job's
    // channels and encoder settings.
    static bool Takes(const JobSettings& job, uint32_t rate);
    // The usual rates it takes, ascending (WAV: none listed, it takes any).
    static std::vector<uint32_t> TakenRates(const JobSettings& job);
    // The taken rate nearest to `rate` (the higher one of two as near);
    // nothing when the encoder takes none of the usual rates.
    static std::optional<uint32_t> NearestRate(const JobSettings& job, uint32_t rate);
    // "MP3", "MP3 at 144 kbit/s", "WMA with 2 channels",
    // "Ogg Vorbis at 128 kbit/s with 2 channels":
    // the name of what refuses a rate.
    static std::string Encoder(const JobSettings& job);
    // "MP3", "WMA", "Ogg Vorbis", "WAV".
    static std::string Name(Kind kind);
    // The most channels the kind's encoder writes (MP3 and WMA: 2; WAV and
    // Ogg Vorbis: 64, the most the library's wave formats hold).
    static uint32_t MaxChannels(Kind kind);
    // The highest constant bitrate the MP3 encoder takes at an output rate.
    static uint32_t Mp3MaxKbps(uint32_t rate);
};

} // namespace cli
