// Ogg Vorbis file information on arbitrary bytes: one OggFileInfo::Read,
// then the duration and average bitrate, so one input covers every getter.
#include <cstdint>

#include "FuzzInput.h"
#include "decode/OggFileInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzing::FuzzInput::Instance().Write(data, size);
    sonomill::OggFileInfo info;
    if (info.Read(sonomill::DualString(path.c_str()))) {
        (void)info.DurationSeconds();
        (void)info.BitsPerSecond();
    }
    return 0;
}
