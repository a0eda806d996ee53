// One trampoline per FFmpeg function the stand-ins call (FfmpegFunctions.h),
// under the function's own name, so the code calls FFmpeg as if linked to
// it; the first call loads the libraries (sonomill_ffmpeg_load).
#include "win32/LazyTrampolines.inc"

#define SONOMILL_FFMPEG_FUNCTION(library, name) sonomill_trampoline ffmpeg, name
#include "acm/FfmpegFunctions.h"
#undef SONOMILL_FFMPEG_FUNCTION

sonomill_lazy_entry ffmpeg
