// The checks made before a conversion starts, so that the common mistakes get
// a clear one-line reason naming the file: a missing or unreadable source, an
// unsupported source, a destination directory that is missing or not
// writable, a missing encoder library, a WMA format that no codec offers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OutputKind.h"
#include "sonomill.h"

namespace cli {

class JobSettings;

class Preflight {
public:
    // Each returns the reason when the check fails, nothing when it passes.
    static std::optional<std::string> Source(const std::string& path, SonomillSourceInfo& info);
    static std::optional<std::string> Destination(const std::string& path);
    static std::optional<std::string> Encoder(const std::string& encoderDirectory);
    // Picks the WMA bitrate of `job` at its rate and channels: the one asked
    // for if offered, else (when none was asked) the offered one nearest to
    // 128 kbit/s. Fails with the nearest offered choices, or with the rates
    // offered for the channels when the rate has none.
    static std::optional<std::string> WmaBitrate(JobSettings& job, bool asked);

    // The encoder directory: --encoder-dir, else ModuleDirectory; always
    // ends in '/'.
    static std::string EncoderDirectory(const std::optional<std::string>& asked);
    // The library's modules beside the command (the build tree's or an
    // installed prefix's lib/sonomill/ with lame_enc.so in it), else the
    // installed ones; ends in '/'.
    static std::string ModuleDirectory();
    static std::vector<uint32_t> WmaBitrates(uint32_t rate, uint32_t channels);
};

} // namespace cli
