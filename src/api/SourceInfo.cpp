#include "api/SourceInfo.h"

#include "api/Converter.h"
#include "api/SourceCheck.h"
#include "api/SourceProbe.h"
#include "avifile/AviFile.h"
#include "com/Com.h"
#include "core/OsFamily.h"

#include "core/FileHandle.h"
#include "decode/Mp3StreamInfo.h"

#include "decode/OggFileInfo.h"

namespace sonomill {

namespace {

// Playing time of a WAV file: its data bytes over the byte rate.
int64_t WavDurationMs(const DualString& path, const WAVEFORMATEX& format, bool isNt)
{
    if (format.nAvgBytesPerSec == 0 || format.nBlockAlign == 0)
        return -1;
    PAVIFILE file = nullptr;
    HRESULT status = isNt ? AVIFileOpenW(&file, path.Wide(), OF_SHARE_DENY_NONE, nullptr)
                          : AVIFileOpenA(&file, path.Ansi(), OF_SHARE_DENY_NONE, nullptr);
    if (status != AVIERR_OK)
        return -1;
    int64_t ms = -1;
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeAUDIO, 0) == AVIERR_OK) {
        LONG blocks = AVIStreamLength(stream);
        if (blocks >= 0)
            ms = AVIStreamSampleToTime(stream, blocks);
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return ms;
}

// Playing time of an MP3 file, as decoding it gives.
int64_t Mp3DurationMs(const DualString& path) { return Mp3StreamInfo::DurationMs(path); }

// Playing time of an Ogg Vorbis file from its last granule position.
int64_t OggDurationMs(const DualString& path)
{
    OggFileInfo info;
    if (!info.Read(path) || info.SampleRate() == 0)
        return -1;
    if (info.TotalSamples() > 0)
        return static_cast<int64_t>(info.TotalSamples()) * 1000 / info.SampleRate();
    double seconds = info.DurationSeconds();
    return seconds > 0 ? static_cast<int64_t>(seconds * 1000) : -1;
}

} // namespace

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
    if (SourceCheck::Refusal(source))
        return -1;
    CoInitialize(nullptr);
    AVIFileInit();
    FormatRecord format;
    QWORD wmaDuration = 0; // 100-ns units
    DWORD wmaBitrate = 0;
    switch (type) {
    case kSourceWav: format = SourceProbe::Wav(source, IsNtFamily()); break;
    case kSourceMp3: format = SourceProbe::Mp3(source); break;
    case kSourceWma: format = SourceProbe::Wma(source, &wmaDuration, &wmaBitrate); break;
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
        info->durationMs = WavDurationMs(source, *format.Get(), IsNtFamily());
        break;
    case kSourceMp3:
        info->formatTag = 0x55;
        info->channels = format->nChannels == 3 ? 1 : format->nChannels > 3 ? 0 : 2;
        info->bitrate = (format->nAvgBytesPerSec >> 7) * 1000;
        info->durationMs = Mp3DurationMs(source);
        break;
    case kSourceWma:
        info->formatTag = 0x161;
        info->bitrate = wmaBitrate;
        if (wmaDuration > 0)
            info->durationMs = static_cast<int64_t>(wmaDuration / 10000);
        break;
    case kSourceOgg:
        info->formatTag = 0x674F;
        info->bitrate = format->nAvgBytesPerSec;
        info->durationMs = OggDurationMs(source);
        break;
    default: break;
    }
    return info->channels != 0 && info->sampleRate != 0 ? 0 : -1;
}

} // namespace sonomill
