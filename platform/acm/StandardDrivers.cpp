// The drivers installed by default.
#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "acm/AcmDrivers.h"
#include "acm/FfmpegLibraries.h"
#include "acm/WmaFormatList.h"

namespace {

// The PCM formats the conversion driver lists (it converts between any).
const DWORD kPcmRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
const WORD kPcmChannels[] = {1, 2};
const WORD kPcmBits[] = {8, 16};

// Names of the tags the conversion driver lists; FFmpeg's codec names
// serve for the others.
struct TagName {
    WORD tag;
    const char* name;
};
const TagName kTagNames[] = {
    {WAVE_FORMAT_PCM, "PCM"},
    {WAVE_FORMAT_IEEE_FLOAT, "IEEE Float"},
};

constexpr size_t kTagNameChars = ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1;

std::string NameOf(WORD tag, AVCodecID id)
{
    for (const auto& entry : kTagNames)
        if (entry.tag == tag)
            return entry.name;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    std::string name = descriptor && descriptor->long_name ? descriptor->long_name : "Tag " + std::to_string(tag);
    return name.substr(0, kTagNameChars);
}

// Every tag of FFmpeg's RIFF table it has a decoder for, in tag order, with
// the standard PCM and float formats listed; PCM and float alone when FFmpeg
// cannot be loaded.
AcmDriverDescription ConversionDriver()
{
    AcmDriverDescription driver;
    driver.shortName = "sonomill PCM";
    driver.longName = "sonomill PCM conversion and wave decoders (FFmpeg)";
    driver.support = ACMDRIVERDETAILS_SUPPORTF_CODEC | ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
    const bool ffmpeg = acm::FfmpegProblem().empty();
    const AVCodecTag* const tables[] = {ffmpeg ? avformat_get_riff_audio_tags() : nullptr, nullptr};
    for (unsigned tag = 1; tag < WAVE_FORMAT_EXTENSIBLE; ++tag) {
        bool plain = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
        if (!ffmpeg && !plain)
            continue;
        AVCodecID id = ffmpeg ? av_codec_get_id(tables, tag) : AV_CODEC_ID_NONE;
        if (ffmpeg && (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)))
            continue;
        AcmDriverFormatTag entry{static_cast<WORD>(tag), NameOf(static_cast<WORD>(tag), id), {}};
        if (tag == WAVE_FORMAT_PCM)
            for (DWORD rate : kPcmRates)
                for (WORD channels : kPcmChannels)
                    for (WORD bits : kPcmBits)
                        entry.formats.emplace_back(MakeUncompressedFormat(channels, rate, bits));
        if (tag == WAVE_FORMAT_IEEE_FLOAT)
            for (DWORD rate : kPcmRates)
                for (WORD channels : kPcmChannels)
                    entry.formats.emplace_back(MakeUncompressedFormat(channels, rate, 32, WAVE_FORMAT_IEEE_FLOAT));
        driver.tags.push_back(std::move(entry));
    }
    return driver;
}

AcmDriverDescription WindowsMediaAudioDriver()
{
    AcmDriverDescription driver;
    driver.shortName = "WMAudio";
    driver.longName = "Windows Media Audio";
    driver.tags.push_back(AcmDriverFormatTag{WAVE_FORMAT_WMAUDIO2, "Windows Media Audio V2", AcmWmaFormats()});
    return driver;
}

} // namespace

std::vector<AcmDriverDescription> AcmStandardDrivers()
{
    return {ConversionDriver(), WindowsMediaAudioDriver()};
}
