// One Layer III frame taken apart for repacking: its header and side
// information as the encoder wrote them, the length of its body, and its main
// data, which goes main_data_begin bytes before the body wherever the frame
// ends up in the stream.
#pragma once

#include "LameEncoderInterface.h"

#include <cstddef>
#include <vector>

namespace lame_enc {

struct EncodedFrame {
    std::vector<BYTE> head;
    size_t bodyBytes = 0;
    size_t mainDataBegin = 0;
    std::vector<BYTE> mainData;
};

} // namespace lame_enc
