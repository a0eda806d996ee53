// The MP3 fixtures of tests/fixtures/mp3/ (made by make_mp3.sh) and what
// their first frame header and lame's Xing header tell.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

struct Mp3Fixture {
    const char* file;    // under tests/fixtures
    int samplesPerFrame; // per channel
    uint16_t rate;
    uint8_t channelMode; // of the header: 0 stereo, 1 joint stereo, 3 mono
    bool vbr;            // a Xing header (lame's "Info" frame of a CBR file is none)
};

inline constexpr Mp3Fixture kMp3Fixtures[] = {
    {"mp3/cbr_stereo_44100.mp3", 1152, 44100, 1, false},
    {"mp3/vbr_xing.mp3", 1152, 44100, 1, true},
    {"mp3/mono_mpeg2_22050.mp3", 576, 22050, 3, true}, // Xing 13 bytes in
    {"mp3/id3v2.mp3", 1152, 44100, 1, false},
    {"mp3/id3v1.mp3", 1152, 44100, 1, false},
    {"mp3/garbage_between.mp3", 1152, 44100, 1, false},
    {"mp3/truncated.mp3", 1152, 44100, 1, false},
    {"mp3/layer2.mp3", 1152, 48000, 0, false},
    {"mp3/layer1.mp3", 384, 44100, 3, false},
};

inline void PrintTo(const Mp3Fixture& fixture, std::ostream* os) { *os << fixture.file; }

// The test name of a fixture: its file name without folder and extension.
inline std::string Mp3FixtureName(const testing::TestParamInfo<Mp3Fixture>& info)
{
    std::string name = std::string(info.param.file).substr(4);
    return name.substr(0, name.find('.'));
}

} // namespace testing_support
