#include "api/SourceProbe.h"

#include <vector>

#include "avifile/AviFile.h"

#include "decode/Mp3StreamInfo.h"
#include "decode/OggFileInfo.h"
#include "decode/WmaProbe.h"

namespace sonomill {

FormatRecord SourceProbe::Wav(const DualString& path, bool isNt)
{
    PAVIFILE file = nullptr;
    HRESULT status = isNt ? AVIFileOpenW(&file, path.Wide(), OF_SHARE_DENY_NONE, nullptr)
                          : AVIFileOpenA(&file, path.Ansi(), OF_SHARE_DENY_NONE, nullptr);
    if (status != AVIERR_OK || !file)
        return FormatRecord();
    FormatRecord record;
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeAUDIO, 0) == AVIERR_OK && stream) {
        LONG size = 0;
        if (AVIStreamReadFormat(stream, 0, nullptr, &size) == AVIERR_OK && size >= 0) {
            FormatRecord format(static_cast<size_t>(size < 18 ? 18 : size));
            LONG capacity = static_cast<LONG>(format.Size());
            if (AVIStreamReadFormat(stream, 0, format.Bytes(), &capacity) == AVIERR_OK)
                record = std::move(format);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return record;
}

FormatRecord SourceProbe::Mp3(const DualString& path)
{
    FormatRecord record(18);
    Mp3StreamInfo info;
    info.Open(path);
    record->wFormatTag = 80;
    record->nChannels = static_cast<WORD>(info.ChannelMode() & 0xFF);
    record->nSamplesPerSec = static_cast<DWORD>(info.SampleRate() & 0xFFFF);
    record->nAvgBytesPerSec = static_cast<DWORD>(info.BitrateKbps() & 0xFFFF) << 7;
    return record;
}

FormatRecord SourceProbe::Wma(const DualString& path, QWORD* duration, DWORD* bitrate)
{
    FormatRecord record(18);
    record->wFormatTag = 0;
    DWORD channels = 0;
    DWORD rate = 0;
    {
        WmaProbe probe;
        probe.ProbeWmaFormat(path.Wide(), &channels, &rate);
        if (duration)
            *duration = probe.Duration();
        if (bitrate)
            *bitrate = probe.Bitrate();
    }
    record->nChannels = static_cast<WORD>(channels);
    record->nSamplesPerSec = rate;
    return record;
}

FormatRecord SourceProbe::Ogg(const DualString& path)
{
    FormatRecord record(18);
    record->wFormatTag = 0x674F;
    OggFileInfo info;
    info.Read(path);
    record->nChannels = info.Channels();
    record->nSamplesPerSec = info.SampleRate();
    record->nAvgBytesPerSec = info.BitsPerSecond();
    return record;
}

} // namespace sonomill
