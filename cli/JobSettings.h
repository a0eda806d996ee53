// What one conversion is asked to do, from the command's options with
// defaults taken from the source, and the ConvertJob built from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "OutputKind.h"
#include "sonomill.h"

namespace cli {

class JobSettings {
public:
    // The option names the convert and batch commands accept for a job.
    static const std::vector<std::string>& ValuedOptions();
    static const std::vector<std::string>& FlagOptions();
    // The command line of a command that takes a job: the job's options plus
    // the command's own `valued` and `flags`.
    static CommandLine ParseWith(const std::vector<std::string>& words, std::set<std::string> valued,
                                 std::set<std::string> flags, const std::map<std::string, std::string>& shortNames);
    // The kind `--to` names; UsageError for another name.
    static Kind KindOption(const std::string& name);

    // Reads the options; throws UsageError for values out of range or options
    // that do not fit the output kind.
    JobSettings(const CommandLine& options, Kind kind, const SonomillSourceInfo& source);

    // Fills `job` (paths point into the given strings, which must outlive it).
    void Fill(ConvertJob& job, const std::u16string& source, const std::u16string& destination) const;

    Kind kind;
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bits = 16;
    uint32_t bitrateKbps = 128; // MP3, Ogg (0: quality mode) and WMA
    bool bitrateGiven = false;  // by --bitrate
    uint32_t mp3Mode = SONOMILL_MP3_JOINT_STEREO;
    bool vbr = false;
    uint32_t vbrMin = 32, vbrMax = 320, vbrQuality = 4;
    uint32_t oggMinKbps = 0, oggMaxKbps = 0, oggQuality = 5;
    bool recycleSource = false;
    bool keepPartial = false;
    bool carryTags = true; // the source's tags onto the output (the command's, not the library's)
    bool cleanResample = true; // --resampler clean (libsoxr) or simple (the library's own)
    bool gapless = true;       // --no-gapless: MP3 encoder delay and padding neither recorded nor removed
    uint32_t mp3Threads = 1;   // --threads N: MP3 encoded on N threads (default: the cores, at most 64)
    // What was changed from the source to fit the encoder, as one line
    // ("MP3 takes no 96000 Hz; converting at 48000 Hz"); "" when nothing was.
    std::string notice;
    // Why the encoder cannot take the explicit --rate, naming the rates it
    // takes ("MP3 takes no 96000 Hz; it takes 8000, ... Hz"); "" when it can.
    std::string refusal;

private:
    // Takes the nearest rate the encoder takes when the source's does not
    // fit; an explicit --rate that does not fit sets `refusal`.
    void FitToEncoder(const CommandLine& options, const SonomillSourceInfo& source);
};

} // namespace cli
