/*
 * Composes ffmpeg command lines and runs them; what ToneInput returns goes to MakeWma as its
 * inputs.
 */
#include "WmaFixtures.h"

#include "TestSupport.h"

namespace testing_support {

std::string ToneInput(int rate, int channels, double seconds)
{
    // The sweep runs at 2000*t Hz, reaching 3000 Hz after 1.5 s; a channel count other than 1
    // gives two channels.
    std::string tones = channels == 1 ? "0.4*sin(440*2*PI*t)+0.2*sin(2000*PI*t*t)"
                                      : "0.4*sin(440*2*PI*t)+0.2*sin(2000*PI*t*t)|0.5*sin(660*2*PI*t)";
    return "-f lavfi -i \"aevalsrc=" + tones + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\"";
}

bool MakeWma(const std::string& path, const std::string& inputs, const std::string& encoding)
{
    return Run("ffmpeg -nostdin -v error -y " + inputs + " " + encoding + " " + Quote(path)) == 0;
}

long WmaFrameLength(int rate) { return rate > 22050 ? 2048 : rate > 16000 ? 1024 : 512; }

} // namespace testing_support
