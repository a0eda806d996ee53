// One trampoline per codec library function the library calls
// (CodecFunctions.h), under the function's own name; the first call into a
// library loads it (sonomill_codec_load, told the slot called through).
#include "win32/LazyTrampolines.inc"

#define SONOMILL_CODEC_FUNCTION(library, name) sonomill_trampoline codec, name
#include "core/CodecFunctions.h"
#undef SONOMILL_CODEC_FUNCTION

sonomill_lazy_entry codec
