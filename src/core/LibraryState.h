// The library-wide state that joins the exported calls: the paths of the
// current (or last) call and why the last conversion failed. Written only by
// the ConvertFile thread while no conversion runs elsewhere; the failure text
// may be set from any stage's thread.
#pragma once

#include <string>

#include "core/DualString.h"

namespace sonomill {

class LibraryState {
public:
    // The temporary output path of the current or last ConvertFile.
    static DualString& TemporaryPath();
    // The encoder directory argument of the current or last ConvertFile (a
    // prefix of the encoder library's file name).
    static DualString& EncoderDirectory();

    // Records why the conversion fails: the first report after ClearFailure
    // wins, since later ones are usually consequences. Any thread. Stages
    // report through ReportStageFailure (core/Failure.h).
    static void ReportFailure(const std::string& text);
    // Also forgets FFmpeg's last message.
    static void ClearFailure();
    // The recorded text, "" when none.
    static std::string FailureText();
};

} // namespace sonomill
