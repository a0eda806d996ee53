// WMA files made by ffmpeg for the tests.
#pragma once

#include <string>

namespace testing_support {

// ffmpeg's input options for `seconds` of tones and a sweep (one tone more
// on the second channel) at `rate`.
std::string ToneInput(int rate, int channels, double seconds);
// Runs ffmpeg with `inputs` and `encoding` (output options) to write `path`;
// true when it succeeded.
bool MakeWma(const std::string& path, const std::string& inputs, const std::string& encoding);
// The samples per channel in one frame of FFmpeg's wmav2 at `rate`.
long WmaFrameLength(int rate);

} // namespace testing_support
