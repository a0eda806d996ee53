// Ogg Vorbis file information on arbitrary bytes.
#include <cstdint>

#include "FuzzInput.h"
#include "decode/OggFileInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzing::WriteInput(data, size, ".ogg");
    sonomill::OggFileInfo info;
    if (info.Read(sonomill::DualString(path.c_str()))) {
        (void)info.DurationSeconds();
        (void)info.BitsPerSecond();
    }
    return 0;
}
