/*
 * Builds the text that explains a failed conversion and passes it to LibraryState::ReportFailure.
 * The detail helpers fill a FailureDetail; ReportStageFailure then appends the parts that are
 * present in a fixed order. The DualString overload reduces its path to plain text and forwards to
 * the other one.
 */
#include "core/Failure.h"

#include <cstdio>
#include <utility>

#include "acm/FfmpegLog.h"
#include "core/LibraryState.h"

namespace sonomill {

namespace {

const char* Name(Component component)
{
    switch (component) {
    case Component::WavReader: return "WAV reader";
    case Component::WavWriter: return "WAV writer";
    case Component::PcmConverter: return "PCM converter";
    case Component::Mp3Decoder: return "MP3 decoder";
    case Component::OggDecoder: return "Ogg Vorbis decoder";
    case Component::WmaDecoder: return "WMA decoder";
    case Component::Mp3Encoder: return "MP3 encoder";
    case Component::OggEncoder: return "Ogg Vorbis encoder";
    case Component::WmaEncoder: return "WMA encoder";
    }
    // Reached for a value outside the enumeration; with no default label, a compiler can warn when
    // a new component has no case.
    return "sonomill";
}

} // namespace

// Keeps the pointer, not the characters, so the reason must outlive the report, as a string
// literal does.
FailureDetail ReasonDetail(const char* reason)
{
    FailureDetail detail;
    detail.reason = reason;
    return detail;
}

FailureDetail LibraryDetail(const char* library, std::string said, std::optional<int32_t> status)
{
    FailureDetail detail;
    detail.status = status;
    detail.library = library;
    detail.said = std::move(said);
    return detail;
}

FailureDetail FfmpegDetail(std::optional<int32_t> status)
{
    return LibraryDetail("FFmpeg", acm::LastFfmpegMessage(), status);
}

void ReportStageFailure(Component component, const std::string& what, const std::string& path,
                        const FailureDetail& detail)
{
    std::string text = std::string(Name(component)) + ": " + what;
    if (!path.empty())
        text += " " + path;
    if (detail.reason && *detail.reason)
        text += std::string(": ") + detail.reason;
    if (detail.status) {
        char code[16];
        // The cast prints a negative status as its bit pattern: -1 gives 0xFFFFFFFF, ten
        // characters and a terminator, within the 16 bytes.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(*detail.status));
        text += std::string(" (") + code + ")";
    }
    if (detail.library && !detail.said.empty())
        text += std::string(" (") + detail.library + ": " + detail.said + ")";
    LibraryState::ReportFailure(text);
}

void ReportStageFailure(Component component, const std::string& what, const DualString& path,
                        const FailureDetail& detail)
{
    // A null ANSI form becomes an empty path, because std::string must not be built from a null
    // pointer.
    ReportStageFailure(component, what, std::string(path.Ansi() ? path.Ansi() : ""), detail);
}

} // namespace sonomill
