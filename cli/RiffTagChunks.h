// Whether a RIFF/WAVE file may hold tags, found from its chunk headers alone
// so that a file with none needs no TagLib. It must agree with what
// tags/TagReader.cpp reads through TagLib 1.13's RIFF::WAV::File: tags come
// from an "ID3 " or "id3 " chunk and from a "LIST" chunk of type "INFO",
// found by walking the chunks from offset 12 to the end of the file, each
// padded to an even size with a zero byte.
#pragma once

#include <string>

namespace cli {

class RiffTagChunks {
public:
    // False only for a "RIFF"/"WAVE" file whose chunks, walked to its end,
    // are well formed and include none of those; anything else (RF64, RIFX,
    // a walk that fails, a chunk TagLib reads tags from) is left to TagLib.
    static bool MayHoldTags(const std::string& path);
};

} // namespace cli
