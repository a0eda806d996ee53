/*
 * Fills a ConvertJob for one WAV conversion and runs ConvertFile on the calling thread, handing
 * back its result unchanged.
 */
#include "ConvertToWav.h"

#include "TestSupport.h"
#include "sonomill.h"

namespace testing_support {

int32_t ConvertToWav(const std::string& source, const std::string& destination, int rate, int channels, int bits,
                     uint32_t flags)
{
    // The job holds bare pointers into these strings, so they must stay alive until ConvertFile
    // returns.
    auto src = Utf16(source);
    auto dst = Utf16(destination);
    ConvertJob job{};
    job.sourcePath = src.c_str();
    job.destinationPath = dst.c_str();
    job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
    job.outputFormat.nChannels = static_cast<uint16_t>(channels);
    job.outputFormat.nSamplesPerSec = static_cast<uint32_t>(rate);
    job.outputFormat.wBitsPerSample = static_cast<uint16_t>(bits);
    job.flags = flags;
    return ConvertFile(&job, Utf16(ModuleDir()).c_str());
}

} // namespace testing_support
