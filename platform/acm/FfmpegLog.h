// FFmpeg reports decoding and set-up trouble on stderr; the library logs
// nothing, so the stand-in turns that off before it first uses FFmpeg.
#pragma once

namespace acm {

void SilenceFfmpegLog();

} // namespace acm
