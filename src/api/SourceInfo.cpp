#include "api/SourceInfo.h"

#include "api/Converter.h"
#include "api/SourceProbe.h"
#include "avifile/AviFile.h"
#include "com/Com.h"
#include "core/OsFamily.h"

namespace sonomill {

int32_t SourceInfo::Read(const char16_t* path, SonomillSourceInfo* info)
{
    if (!info)
        return -1;
    *info = SonomillSourceInfo{};
    info->durationMs = -1;
    if (!path)
        return -1;
    DualString source(path);
    SourceType type = Converter::DetectSourceType(source);
    info->sourceType = type;
    CoInitialize(nullptr);
    AVIFileInit();
    FormatRecord format;
    switch (type) {
    case kSourceWav: format = SourceProbe::Wav(source, IsNtFamily()); break;
    case kSourceMp3: format = SourceProbe::Mp3(source); break;
    case kSourceWma: format = SourceProbe::Wma(source); break;
    case kSourceOgg: format = SourceProbe::Ogg(source); break;
    default: break;
    }
    AVIFileExit();
    CoUninitialize();
    if (!format)
        return -1;
    info->channels = format->nChannels;
    info->sampleRate = format->nSamplesPerSec;
    switch (type) {
    case kSourceWav:
        info->formatTag = format->wFormatTag;
        info->bitrate = format->nAvgBytesPerSec * 8;
        info->bitsPerSample = format->wBitsPerSample;
        break;
    case kSourceMp3:
        info->formatTag = 0x55;
        info->channels = format->nChannels == 3 ? 1 : format->nChannels > 3 ? 0 : 2;
        info->bitrate = (format->nAvgBytesPerSec >> 7) * 1000;
        break;
    case kSourceWma: info->formatTag = 0x161; break;
    case kSourceOgg:
        info->formatTag = 0x674F;
        info->bitrate = format->nAvgBytesPerSec;
        break;
    default: break;
    }
    return info->channels != 0 && info->sampleRate != 0 ? 0 : -1;
}

} // namespace sonomill
