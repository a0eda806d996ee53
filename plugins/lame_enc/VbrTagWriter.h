// Puts the encoder's tag frame (Xing/Info with the LAME extension) into a
// finished MP3 file, over the frame the encoder left for it at the start.
#pragma once

#include "LameEncoderInterface.h"

#include <vector>

namespace lame_enc {

class VbrTagWriter {
public:
    // Writes `frame` over the first frame of the file at `path` (after an
    // ID3v2 tag, if the file has one). The file must exist and start with a
    // frame of the same length, or it is left unchanged. BE_ERR_SUCCESS, or
    // BE_ERR_VBR_HEADER.
    static BE_ERR Write(const char* path, const std::vector<BYTE>& frame);
};

} // namespace lame_enc
