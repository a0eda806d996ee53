// Small helpers over FFmpeg's libraries shared by the reader and the writer.
// Internal.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "win32/WinTypes.h"

struct SwrContext;

namespace wmf {

// value × multiplier / divisor without overflow, saturating at 2^64 - 1.
uint64_t ScaleTime(uint64_t value, uint64_t multiplier, uint64_t divisor);

// Sets up *swr (freed first) to convert `inFormat` audio with `inLayout` at
// `inRate` into `outChannels` channels (their default layout) of
// `outFormat` at `outRate`; more channels are mixed down. A layout without
// a channel order counts as the default one of its count. E_FAIL when
// libswresample refuses.
HRESULT OpenResampler(SwrContext** swr, const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                      int outChannels, AVSampleFormat outFormat, int outRate);

} // namespace wmf
