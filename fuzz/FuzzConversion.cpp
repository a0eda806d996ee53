// A whole conversion of arbitrary bytes through the exported API. The first
// byte chooses the type the source is named as (bits 0-1) and the output kind
// (bits 2-3): WAV, MP3, Ogg Vorbis or WMA; the rest is the source file.
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <string>

#include "FuzzInput.h"
#include "sonomill.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Output {
    const char* extension;
    uint16_t formatTag;
};

void Describe(ConvertJob& job, uint16_t formatTag)
{
    SonomillWaveFormat& format = job.outputFormat;
    format.wFormatTag = formatTag;
    format.nChannels = 2;
    format.nSamplesPerSec = 22050;
    switch (formatTag) {
    case SONOMILL_OUTPUT_WAV:
        format.wBitsPerSample = 16;
        break;
    case SONOMILL_OUTPUT_MP3:
        format.nChannels = SONOMILL_MP3_JOINT_STEREO;
        job.mp3Mode = SONOMILL_MP3_JOINT_STEREO;
        job.bitrate = 64;
        break;
    case SONOMILL_OUTPUT_OGG:
        format.nAvgBytesPerSec = 2; // quality
        break;
    case SONOMILL_OUTPUT_WMA:
        format.nAvgBytesPerSec = 64; // kbit/s
        break;
    }
}

} // namespace

// The library loads lame_enc.so and urlmon.so for a conversion and unloads
// them after it; both are instrumented, and libFuzzer reads their coverage
// counters after every input, so they must stay mapped: load them once here
// for good.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* name : {"lame_enc.so", "urlmon.so"}) {
        std::string path = std::string(SONOMILL_MODULE_DIR "/") + name;
        if (!::dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE))
            std::fprintf(stderr, "cannot keep %s loaded: %s\n", path.c_str(), ::dlerror());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const kSources[] = {".wav", ".mp3", ".ogg", ".wma"};
    static const Output kOutputs[] = {
        {".wav", SONOMILL_OUTPUT_WAV}, {".mp3", SONOMILL_OUTPUT_MP3},
        {".ogg", SONOMILL_OUTPUT_OGG}, {".wma", SONOMILL_OUTPUT_WMA},
    };
    fuzzing::FuzzInput& input = fuzzing::FuzzInput::Instance();
    const Output& output = kOutputs[(data[0] >> 2) % 4];
    std::string source = input.WriteNamed(data + 1, size - 1, kSources[data[0] % 4]);
    std::string destination = input.OutputDirectory() + "/out" + output.extension;
    std::u16string wideSource = Wide(source), wideDestination = Wide(destination);
    static const std::u16string encoderDirectory = Wide(SONOMILL_MODULE_DIR "/");
    ConvertJob job{};
    job.sourcePath = wideSource.c_str();
    job.destinationPath = wideDestination.c_str();
    Describe(job, output.formatTag);
    ConvertFile(&job, encoderDirectory.c_str());
    return 0;
}
