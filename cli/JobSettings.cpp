/*
 * Turns the parsed options and the facts of the source into one consistent set of encoder
 * settings, and copies these into the library's job record. The constructor settles values in
 * dependency order: channels, mode, bitrates, then the fit to the encoder, which asks EncoderFacts
 * about the object while it is still being built. Contradictory options throw UsageError. A rate
 * that the user gave and the encoder does not take is left in `refusal`, while a default changed
 * to fit is told in `notice`; ConvertCommand reads both before it calls Fill.
 */
#include "JobSettings.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "EncoderFacts.h"

namespace cli {

namespace {

struct ModeName {
    const char* name;
    uint32_t mode;
};

// MPEG channel modes by their names on the command line.
const ModeName kModes[] = {
    {"stereo", SONOMILL_MP3_STEREO},
    {"joint", SONOMILL_MP3_JOINT_STEREO},
    {"dual", SONOMILL_MP3_DUAL_CHANNEL},
    {"mono", SONOMILL_MP3_MONO},
};

} // namespace

const std::vector<std::string>& JobSettings::ValuedOptions()
{
    static const std::vector<std::string> names = {"rate",    "channels", "bits",        "bitrate",
                                                   "mode",    "vbr-min",  "vbr-max",     "vbr-quality",
                                                   "min",     "max",      "quality",     "encoder-dir", "resampler",
                                                   "threads"};
    return names;
}

// The sets come by value, so the shared names are merged into copies and the caller's own stay as
// they were. A command passes just the options it has beyond the conversion's, as convert does
// with "to".
CommandLine JobSettings::ParseWith(const std::vector<std::string>& words, std::set<std::string> valued,
                                   std::set<std::string> flags, const std::map<std::string, std::string>& shortNames)
{
    // Both calls must give iterators into one vector, which holds because the list is a static
    // returned by reference.
    valued.insert(ValuedOptions().begin(), ValuedOptions().end());
    flags.insert(FlagOptions().begin(), FlagOptions().end());
    return CommandLine(words, valued, flags, shortNames);
}

// An unknown name ends in UsageError, so the caller can use the result without a check.
Kind JobSettings::KindOption(const std::string& name)
{
    auto kind = KindFromName(name);
    if (!kind)
        throw UsageError{"--to takes wav, mp3, wma or ogg, not '" + name + "'"};
    return *kind;
}

const std::vector<std::string>& JobSettings::FlagOptions()
{
    static const std::vector<std::string> names = {"vbr", "recycle-source", "keep-partial", "no-tags",
                                                   "no-gapless"};
    return names;
}

JobSettings::JobSettings(const CommandLine& options, Kind outputKind, const SonomillSourceInfo& source)
    : kind(outputKind)
{
    // Defaults from the source where it tells them.
    if (source.sampleRate)
        rate = source.sampleRate;
    if (source.channels)
        channels = source.channels;
    const uint32_t maxChannels = EncoderFacts::MaxChannels(kind);
    // A source of 6 channels going to MP3 gets 2 here without a word; FitToEncoder later compares
    // this with source.channels to report the mixdown.
    channels = std::min(channels, maxChannels);

    if (auto value = options.Number("rate", 1000, 384000))
        rate = static_cast<uint32_t>(*value);
    if (auto value = options.Number("channels", 1, maxChannels))
        channels = static_cast<uint32_t>(*value);
    if (auto value = options.Number("bits", 8, 16)) {
        // The range alone would also let 9 to 15 through.
        if (*value != 8 && *value != 16)
            throw UsageError{"--bits takes 8 or 16"};
        bits = static_cast<uint32_t>(*value);
    }
    if (options.Has("bits") && kind != Kind::Wav)
        throw UsageError{"--bits applies to WAV output only"};

    // The mode follows the channel count unless --mode is given; then the count follows the mode,
    // so a mono source with --mode joint is written with 2 channels.
    mp3Mode = channels == 1 ? SONOMILL_MP3_MONO : SONOMILL_MP3_JOINT_STEREO;
    if (auto mode = options.Text("mode")) {
        if (kind != Kind::Mp3)
            throw UsageError{"--mode applies to MP3 output only"};
        bool known = false;
        for (const auto& row : kModes)
            if (*mode == row.name) {
                mp3Mode = row.mode;
                known = true;
            }
        if (!known)
            throw UsageError{"--mode takes stereo, joint, dual or mono, not '" + *mode + "'"};
        uint32_t modeChannels = mp3Mode == SONOMILL_MP3_MONO ? 1 : 2;
        // Only a count the user typed can conflict; one taken from the source is simply replaced.
        if (options.Has("channels") && channels != modeChannels)
            throw UsageError{"--mode " + *mode + " does not fit --channels " + std::to_string(channels)};
        channels = modeChannels;
    }

    // Any of the VBR settings turns VBR on.
    bool vbrTuned = options.Has("vbr-min") || options.Has("vbr-max") || options.Has("vbr-quality");
    if ((options.Has("vbr") || vbrTuned) && kind != Kind::Mp3)
        throw UsageError{"--vbr, --vbr-min, --vbr-max and --vbr-quality apply to MP3 output only"};
    vbr = options.Has("vbr") || vbrTuned;
    if (auto value = options.Number("vbr-min", 8, 320))
        vbrMin = static_cast<uint32_t>(*value);
    if (auto value = options.Number("vbr-max", 8, 320))
        vbrMax = static_cast<uint32_t>(*value);
    if (auto value = options.Number("vbr-quality", 0, 9))
        vbrQuality = static_cast<uint32_t>(*value);
    // The fields' defaults take part too, so a single bound that crosses the other's default is
    // refused as well.
    if (vbrMin > vbrMax)
        throw UsageError{"--vbr-min is above --vbr-max"};

    bool oggOnly = options.Has("min") || options.Has("max") || options.Has("quality");
    if (oggOnly && kind != Kind::Ogg)
        throw UsageError{"--min, --max and --quality apply to Ogg Vorbis output only"};
    if (options.Has("bitrate") && kind == Kind::Wav)
        throw UsageError{"--bitrate does not apply to WAV output"};
    // Zero is what selects quality mode, here and in EncoderFacts, so the general default has to
    // be cleared before --bitrate is read.
    if (kind == Kind::Ogg)
        bitrateKbps = 0; // quality mode unless a bitrate is given
    if (auto value = options.Number("bitrate", 8, 500))
        bitrateKbps = static_cast<uint32_t>(*value);
    bitrateGiven = options.Has("bitrate");
    if (auto value = options.Number("min", 8, 500))
        oggMinKbps = static_cast<uint32_t>(*value);
    if (auto value = options.Number("max", 8, 500))
        oggMaxKbps = static_cast<uint32_t>(*value);
    if (auto value = options.Number("quality", 0, 9))
        oggQuality = static_cast<uint32_t>(*value);
    if (kind == Kind::Ogg && options.Has("quality") && options.Has("bitrate"))
        throw UsageError{"give --quality or --bitrate for Ogg Vorbis, not both"};
    // A given bitrate is at least 8, so zero here means that --bitrate is absent.
    if (kind == Kind::Ogg && (oggMinKbps || oggMaxKbps) && bitrateKbps == 0)
        throw UsageError{"--min and --max need --bitrate"};

    // Needs channels, VBR and all bitrates settled, since the encoder is asked with them, and may
    // change `rate`, so the MP3 cap below has to follow it. For example, a default of 128 kbit/s
    // becomes 64 at 8000 Hz.
    FitToEncoder(options, source);
    if (kind == Kind::Mp3 && !options.Has("bitrate")) // the default where the output rate allows it
        bitrateKbps = std::min(bitrateKbps, EncoderFacts::Mp3MaxKbps(rate));

    recycleSource = options.Has("recycle-source");
    keepPartial = options.Has("keep-partial");
    carryTags = !options.Has("no-tags");
    gapless = !options.Has("no-gapless");
    if (auto value = options.Number("threads", 1, 64))
        mp3Threads = static_cast<uint32_t>(*value);
    else
        mp3Threads = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    if (auto name = options.Text("resampler")) {
        if (*name != "clean" && *name != "simple")
            throw UsageError{"--resampler takes clean or simple, not '" + *name + "'"};
        cleanResample = *name == "clean";
    }
}

// Replaces a source rate the encoder does not take by the nearest one it does, but never a rate
// the user gave: that one is refused.
void JobSettings::FitToEncoder(const CommandLine& options, const SonomillSourceInfo& source)
{
    // Parallel lists: each entry in `refused` has its remedy at the same index in `instead`.
    std::vector<std::string> refused, instead;
    const bool channelsCut = source.channels > channels && !options.Has("channels") && !options.Has("mode");
    if (channelsCut) {
        refused.push_back("at most " + std::to_string(channels) + " channels");
        instead.push_back("mixing " + std::to_string(source.channels) + " channels down to " + std::to_string(channels));
    }
    if (!EncoderFacts::Takes(*this, rate)) {
        if (options.Has("rate")) {
            // WMA's refusal, with the offered rates, is Preflight::WmaBitrate's.
            if (kind == Kind::Wma)
                return;
            std::string list;
            // The rates are filtered by the job's own settings: MP3 with --bitrate 144 and --rate
            // 44100 lists 16000, 22050 and 24000, the rates whose MPEG version has 144 kbit/s.
            for (uint32_t r : EncoderFacts::TakenRates(*this))
                list += (list.empty() ? "" : ", ") + std::to_string(r);
            refusal = EncoderFacts::Encoder(*this) + " takes no " + std::to_string(rate) + " Hz; " +
                      (list.empty() ? "it takes none of the usual rates" : "it takes " + list + " Hz");
            return;
        }
        // With none taken the encoder is left to say why.
        if (auto nearest = EncoderFacts::NearestRate(*this, rate)) {
            // Worded before `rate` is overwritten, as it names the old value.
            refused.push_back("no " + std::to_string(rate) + " Hz");
            instead.push_back("converting at " + std::to_string(*nearest) + " Hz");
            rate = *nearest;
        }
    }
    if (refused.empty())
        return;
    // A refused rate alone is the encoder's at the job's settings; with the
    // channels cut the line names the kind.
    std::string encoder = channelsCut ? EncoderFacts::Name(kind) : EncoderFacts::Encoder(*this);
    // A 6-channel source at 96000 Hz going to MP3 gives "MP3 takes at most 2 channels and no 96000
    // Hz; mixing 6 channels down to 2, converting at 48000 Hz".
    notice = encoder + " takes " + refused[0] + (refused.size() > 1 ? " and " + refused[1] : "") + "; " + instead[0] +
             (refused.size() > 1 ? ", " + instead[1] : "");
}

// The job keeps bare pointers into both strings, so they must outlive the ConvertFile call and
// stay unmodified until it returns.
void JobSettings::Fill(ConvertJob& job, const std::u16string& source, const std::u16string& destination) const
{
    // Clears the whole record first, so that fields belonging to other output kinds stay zero.
    job = ConvertJob{};
    job.sourcePath = source.c_str();
    job.destinationPath = destination.c_str();
    job.outputFormat.wFormatTag = static_cast<uint16_t>(KindTag(kind));
    job.outputFormat.nSamplesPerSec = rate;
    job.outputFormat.nChannels = static_cast<uint16_t>(channels);
    job.outputFormat.wBitsPerSample = static_cast<uint16_t>(kind == Kind::Wav ? bits : 16);
    switch (kind) {
    case Kind::Wav: break;
    case Kind::Mp3:
        // The MP3 record carries the MPEG channel mode in nChannels too.
        job.outputFormat.nChannels = static_cast<uint16_t>(mp3Mode);
        job.mp3Mode = static_cast<uint16_t>(mp3Mode);
        job.bitrate = static_cast<int32_t>(bitrateKbps);
        job.vbrEnabled = vbr ? 1 : 0;
        job.vbrMinBitrate = static_cast<int32_t>(vbrMin);
        job.vbrMaxBitrate = static_cast<int32_t>(vbrMax);
        job.vbrQuality = static_cast<int32_t>(vbrQuality);
        break;
    case Kind::Ogg:
        // Ogg Vorbis bitrates go in as bit/s, 128 becoming 128000, whereas the MP3 and WMA cases
        // pass kbit/s unchanged.
        job.bitrate = static_cast<int32_t>(bitrateKbps * 1000);
        job.oggMinBitrate = static_cast<int32_t>(oggMinKbps * 1000);
        job.oggMaxBitrate = static_cast<int32_t>(oggMaxKbps * 1000);
        job.outputFormat.nAvgBytesPerSec = oggQuality; // the quality digit when no bitrate is given
        break;
    case Kind::Wma: job.outputFormat.nAvgBytesPerSec = bitrateKbps; break;
    }
    // The keep option is inverted: the discard flag is set unless --keep-partial was given.
    // ConvertCommand relies on the same setting when it decides whether a cancelled output is
    // moved into place.
    job.flags = (keepPartial ? 0u : SONOMILL_DISCARD_STOPPED) | (recycleSource ? SONOMILL_RECYCLE_SOURCE : 0u) |
                (cleanResample ? SONOMILL_CLEAN_RESAMPLE : 0u) | (gapless ? SONOMILL_GAPLESS : 0u);
    // Added after the assignment above, which would otherwise wipe it; a count of 1 leaves the
    // thread bits unset.
    if (kind == Kind::Mp3 && mp3Threads > 1)
        job.flags |= SONOMILL_MP3_THREADS(mp3Threads);
}

} // namespace cli
