// Ogg Vorbis file information on arbitrary bytes. ReadOggInfo reads the file
// once through OggFileInfo::Read and asks for the duration and average
// bitrate, so one call covers every getter.
#include <cstdint>

#include "FuzzInput.h"
#include "decode/OggFileInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzing::FuzzInput::Instance().Write(data, size);
    sonomill::OggInfoResult result{};
    sonomill::ReadOggInfo(sonomill::DualString(path.c_str()), result);
    return 0;
}
