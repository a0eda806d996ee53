// A whole conversion of arbitrary bytes to WAV through the exported API. The
// first byte chooses the source type the bytes are named as.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "sonomill.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const kExtensions[] = {".wav", ".mp3", ".ogg", ".wma"};
    std::string source = fuzzing::WriteInput(data + 1, size - 1, kExtensions[data[0] % 4]);
    std::string output = fuzzing::OutputDirectory() + "/out.wav";
    std::u16string wideSource = Wide(source), wideOutput = Wide(output);
    ConvertJob job{};
    job.sourcePath = wideSource.c_str();
    job.destinationPath = wideOutput.c_str();
    job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
    job.outputFormat.nChannels = 2;
    job.outputFormat.nSamplesPerSec = 22050;
    job.outputFormat.wBitsPerSample = 16;
    ConvertFile(&job, nullptr);
    return 0;
}
