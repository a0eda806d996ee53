#include "VorbisEncLibrary.h"

#include "SharedLibrary.h"

namespace cli {

namespace {

// Loaded once by their sonames, for the rest of the process.
struct Loaded {
    SharedLibrary vorbis{"libvorbis.so.0"};
    SharedLibrary vorbisenc{"libvorbisenc.so.2"};
    VorbisEncLibrary functions;
    bool found = vorbis.Find("vorbis_info_init", functions.infoInit) &&
                 vorbis.Find("vorbis_info_clear", functions.infoClear) &&
                 vorbisenc.Find("vorbis_encode_setup_managed", functions.setupManaged) &&
                 vorbisenc.Find("vorbis_encode_setup_vbr", functions.setupVbr);
};

} // namespace

const VorbisEncLibrary* VorbisEncLibrary::Get()
{
    static Loaded loaded;
    return loaded.found ? &loaded.functions : nullptr;
}

} // namespace cli
