// What a PAVISTREAM points to: the audio stream of an open WAV file. It holds
// a reference on the file for as long as it lives. Internal to the AVIFile
// stand-in.
#pragma once

#include "avifile/AviFileObject.h"
#include "avifile/AviObject.h"

class AviStreamObject : public AviObject {
public:
    explicit AviStreamObject(AviFileObject* owner) : file(owner) { file->AddRef(); }
    RiffWaveReader& Reader() { return file->reader; }

protected:
    ~AviStreamObject() override { file->Release(); }

private:
    AviFileObject* const file;
};
