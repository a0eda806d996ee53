// The one way a stage says why a conversion fails: which component, what went
// wrong, with which file, and what the status and the codec library said. The
// text goes to LibraryState::ReportFailure (the first report wins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/DualString.h"

namespace sonomill {

// The components a user sees named in a failure text.
enum class Component {
    WavReader,
    WavWriter,
    PcmConverter,
    Mp3Decoder,
    OggDecoder,
    WmaDecoder,
    Mp3Encoder,
    OggEncoder,
    WmaEncoder,
};

// What a report may carry besides its text and file; each part is left out
// when not given.
struct FailureDetail {
    const char* reason = nullptr;  // why, after the file: ": reason"
    std::optional<int32_t> status; // " (0xC00D002F)"
    const char* library = nullptr; // the codec library that spoke ...
    std::string said;              // ... and what it said: " (library: said)"
};

// A reason after the file.
FailureDetail ReasonDetail(const char* reason);
// What a codec library said (nothing when `said` is empty), and the status.
FailureDetail LibraryDetail(const char* library, std::string said, std::optional<int32_t> status = std::nullopt);
// The detail of a failure inside FFmpeg: the status, and FFmpeg's last error
// message of this conversion when it logged one.
FailureDetail FfmpegDetail(std::optional<int32_t> status = std::nullopt);

// Reports "<component>: <what>[ <path>][: <reason>][ (0xSTATUS)][ (<library>: <said>)]".
// The path is the host's (its ANSI form); the text form takes a name as is.
void ReportStageFailure(Component component, const std::string& what, const std::string& path,
                        const FailureDetail& detail = FailureDetail());
void ReportStageFailure(Component component, const std::string& what, const DualString& path = DualString(),
                        const FailureDetail& detail = FailureDetail());

} // namespace sonomill
