// The RIFF/WAVE reader on arbitrary bytes: open, read the format, read every
// block in uneven pieces.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "avifile/RiffWaveReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzing::FuzzInput::Instance().Write(data, size);
    RiffWaveReader reader;
    if (reader.Open(path.c_str()) != 0)
        return 0;
    const WAVEFORMATEX& format = reader.Format();
    (void)format.nChannels;
    std::vector<uint8_t> buffer(4096);
    uint64_t block = 0;
    for (int step = 0; step < 1000; ++step) {
        uint32_t got = 0;
        uint32_t bytes = 0;
        if (reader.ReadBlocks(block, 1 + step % 7, buffer.data(), static_cast<uint32_t>(buffer.size()), got, bytes) != 0 ||
            got == 0)
            break;
        block += got;
    }
    return 0;
}
