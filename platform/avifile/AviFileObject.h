// What a PAVIFILE points to: an open WAV file. Internal to the AVIFile
// stand-in.
#pragma once

#include "avifile/AviObject.h"
#include "avifile/RiffWaveReader.h"

class AviFileObject : public AviObject {
public:
    RiffWaveReader reader;
};
