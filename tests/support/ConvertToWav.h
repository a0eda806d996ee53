// One conversion to 16-bit PCM WAV through the exported API.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// ConvertFile of `source` to `destination` as PCM of `bits` at `rate` and
// `channels`, with the job's `flags` and the test modules as the encoder
// directory; its result.
int32_t ConvertToWav(const std::string& source, const std::string& destination, int rate = 44100, int channels = 2,
                     int bits = 16, uint32_t flags = 0);

} // namespace testing_support
