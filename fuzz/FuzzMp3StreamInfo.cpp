// MP3 stream parsing on arbitrary bytes.
#include <cstdint>

#include "FuzzInput.h"
#include "decode/Mp3StreamInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzing::FuzzInput::Instance().Write(data, size);
    sonomill::Mp3StreamInfo info;
    // The getters run whatever Open made of the bytes, so the state left by input it could not
    // parse is exercised too.
    info.Open(sonomill::DualString(path.c_str()));
    (void)info.BitrateKbps();
    (void)info.SampleRate();
    (void)info.ChannelMode();
    return 0;
}
