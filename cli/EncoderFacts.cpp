#include "EncoderFacts.h"

#include <algorithm>
#include <cstdlib>

#include "JobSettings.h"
#include "Preflight.h"
#include "VorbisEncLibrary.h"

namespace cli {

namespace {

// The rates libmp3lame writes: MPEG-1, MPEG-2 and MPEG-2.5 (the encoder
// module refuses any other output rate).
const std::vector<uint32_t> kMp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct Mp3Bitrates {
    uint32_t upToRate;
    std::vector<uint32_t> kbps; // the constant bitrates taken, ascending
};

const Mp3Bitrates kMp3Bitrates[] = {
    {12000, {8, 16, 24, 32, 40, 48, 56, 64}},                                      // MPEG-2.5
    {24000, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},          // MPEG-2
    {UINT32_MAX, {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}, // MPEG-1
};

const std::vector<uint32_t>& Mp3BitratesAt(uint32_t rate)
{
    for (const auto& row : kMp3Bitrates)
        if (rate <= row.upToRate)
            return row.kbps;
    return kMp3Bitrates[2].kbps;
}

// A constant bitrate given with --bitrate must be one the rate's MPEG
// version has; the default is lowered to fit, and VBR has its own bounds.
bool Mp3Takes(const JobSettings& job, uint32_t rate)
{
    if (std::find(kMp3Rates.begin(), kMp3Rates.end(), rate) == kMp3Rates.end())
        return false;
    const auto& kbps = Mp3BitratesAt(rate);
    return job.vbr || !job.bitrateGiven || std::find(kbps.begin(), kbps.end(), job.bitrateKbps) != kbps.end();
}

const std::vector<uint32_t> kWmaRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// The rates tried for Ogg Vorbis; libvorbisenc decides which it takes.
const std::vector<uint32_t> kOggRates = {8000,  11025, 12000, 16000, 22050, 24000,  32000,
                                         44100, 48000, 64000, 88200, 96000, 176400, 192000};

// Asks libvorbisenc for the setup the Ogg Vorbis stage makes (managed
// bitrate when one is given, else the quality digit as 0.1 to 1.0) and says
// whether it takes the settings. The setup is chosen, not initialised:
// vorbis_encode_setup_init refuses nothing the choice took (rates 1000 to
// 384000 Hz, any channels, 8 to 500 kbit/s, every quality), and in
// libvorbisenc 1.3.7 it leaks for more than two channels. Without
// libvorbisenc every rate is taken: the conversion's Ogg Vorbis stage then
// fails with its own reason, which says more than a refused rate would.
bool VorbisTakes(const JobSettings& job, uint32_t rate)
{
    const VorbisEncLibrary* vorbis = VorbisEncLibrary::Get();
    if (!vorbis)
        return true;
    vorbis_info info;
    vorbis->infoInit(&info);
    int setup = job.bitrateKbps != 0
                    ? vorbis->setupManaged(&info, static_cast<long>(job.channels), static_cast<long>(rate),
                                           static_cast<long>(job.oggMaxKbps) * 1000,
                                           static_cast<long>(job.bitrateKbps) * 1000,
                                           static_cast<long>(job.oggMinKbps) * 1000)
                    : vorbis->setupVbr(&info, static_cast<long>(job.channels), static_cast<long>(rate),
                                       static_cast<float>(job.oggQuality) * 0.1f + 0.1f);
    vorbis->infoClear(&info);
    return setup == 0;
}

const std::vector<uint32_t>& UsualRates(Kind kind)
{
    static const std::vector<uint32_t> none;
    switch (kind) {
    case Kind::Mp3: return kMp3Rates;
    case Kind::Wma: return kWmaRates;
    case Kind::Ogg: return kOggRates;
    case Kind::Wav: break;
    }
    return none;
}

} // namespace

bool EncoderFacts::Takes(const JobSettings& job, uint32_t rate)
{
    switch (job.kind) {
    case Kind::Wav: return true;
    case Kind::Mp3: return Mp3Takes(job, rate);
    case Kind::Wma: return !Preflight::WmaBitrates(rate, job.channels).empty();
    case Kind::Ogg: return VorbisTakes(job, rate);
    }
    return false;
}

std::vector<uint32_t> EncoderFacts::TakenRates(const JobSettings& job)
{
    std::vector<uint32_t> taken;
    for (uint32_t rate : UsualRates(job.kind))
        if (Takes(job, rate))
            taken.push_back(rate);
    return taken;
}

std::optional<uint32_t> EncoderFacts::NearestRate(const JobSettings& job, uint32_t rate)
{
    std::optional<uint32_t> nearest;
    auto distance = [rate](uint32_t r) { return r > rate ? r - rate : rate - r; };
    for (uint32_t candidate : TakenRates(job)) // ascending: a later one as near is higher
        if (!nearest || distance(candidate) <= distance(*nearest))
            nearest = candidate;
    return nearest;
}

std::string EncoderFacts::Encoder(const JobSettings& job)
{
    std::string channels = " with " + std::to_string(job.channels) + " channel" + (job.channels == 1 ? "" : "s");
    switch (job.kind) {
    case Kind::Mp3:
        return Name(job.kind) +
               (job.bitrateGiven && !job.vbr ? " at " + std::to_string(job.bitrateKbps) + " kbit/s" : "");
    case Kind::Wma: return Name(job.kind) + channels;
    case Kind::Ogg:
        return Name(job.kind) +
               (job.bitrateKbps ? " at " + std::to_string(job.bitrateKbps) + " kbit/s"
                                : " at quality " + std::to_string(job.oggQuality)) +
               channels;
    default: return Name(job.kind);
    }
}

std::string EncoderFacts::Name(Kind kind)
{
    switch (kind) {
    case Kind::Mp3: return "MP3";
    case Kind::Wma: return "WMA";
    case Kind::Ogg: return "Ogg Vorbis";
    case Kind::Wav: break;
    }
    return "WAV";
}

uint32_t EncoderFacts::MaxChannels(Kind kind)
{
    // WAV and Ogg Vorbis are limited by what the library's wave formats hold.
    constexpr uint32_t kLibraryMaxChannels = 64;
    return kind == Kind::Mp3 || kind == Kind::Wma ? 2 : kLibraryMaxChannels;
}

uint32_t EncoderFacts::Mp3MaxKbps(uint32_t rate)
{
    return Mp3BitratesAt(rate).back();
}

} // namespace cli
