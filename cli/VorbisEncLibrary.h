// The four functions of libvorbis and libvorbisenc that EncoderFacts asks
// whether a setting is taken, loaded on first use so that the command links
// neither (only Ogg Vorbis output asks).
#pragma once

#include <vorbis/vorbisenc.h>

namespace cli {

class VorbisEncLibrary {
public:
    decltype(&vorbis_info_init) infoInit = nullptr;
    decltype(&vorbis_info_clear) infoClear = nullptr;
    decltype(&vorbis_encode_setup_managed) setupManaged = nullptr;
    decltype(&vorbis_encode_setup_vbr) setupVbr = nullptr;

    // The functions, loaded on the first call; nullptr when they cannot be.
    static const VorbisEncLibrary* Get();
};

} // namespace cli
