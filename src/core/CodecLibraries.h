// The codec libraries (libmpg123, libsoxr, libogg, libvorbis, libvorbisenc)
// are loaded when a conversion first needs them, not with the library, so
// that probing or copying a WAV maps none of them. Where the trampolines are
// built (CodecFunctions.h) each library is loaded on its own, on its first
// use: an MP3 decode needs libmpg123 alone, and libsoxr (which brings
// libgomp, the dearest of them) only a clean resample; an Ogg probe needs
// libogg alone. A route asks CodecProblem() for each library before it
// first calls into it, to fail with a clear reason rather than stop the
// process; elsewhere they are linked and the answer is "".
#pragma once

#include <initializer_list>
#include <string>

namespace sonomill {

// Named as CodecFunctions.h names them; libvorbis needs libogg, and
// libvorbisenc both.
enum class CodecLibrary { mpg123, soxr, ogg, vorbis, vorbisenc };

// Loads `library` once per process (any thread). "" when it is loaded, else
// why not, e.g. "needs libmpg123 (libmpg123.so.0): not found".
// SONOMILL_CODEC_DIR, when set, is the one directory the codec libraries are
// loaded from (the tests point it at an empty one).
const std::string& CodecProblem(CodecLibrary library);
// Loads each of `libraries` in turn: the first one's problem, "" when all
// are loaded.
const std::string& CodecProblem(std::initializer_list<CodecLibrary> libraries);

} // namespace sonomill
