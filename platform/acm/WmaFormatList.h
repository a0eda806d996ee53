// The Windows Media Audio formats (tag 0x161, WAVE_FORMAT_WMAUDIO2) the
// ACM's Windows Media Audio driver lists: every sample rate, channel count
// and bitrate FFmpeg's wmav2 encoder accepts. Each record has
// nAvgBytesPerSec = bitrate / 8, wBitsPerSample 16, and nBlockAlign, cbSize
// and extra bytes exactly as the encoder sets block_align and extradata when
// opened with that rate, channel count and bit_rate = nAvgBytesPerSec * 8.
// The WMA writer and the command line use the same table.
#pragma once

#include <vector>

#include "acm/AcmFormatRecord.h"

// Ordered by rate, then channels, then bitrate. Found by opening the encoder
// on first use and kept for the life of the process; safe to call from any
// thread. The reference stays valid for the life of the process.
const std::vector<AcmFormatRecord>& AcmWmaFormats();
