#include "LameSettings.h"

#include <cstdarg>
#include <iterator>
#include <mutex>

#include "common/MpegLayer3.h"

namespace lame_enc {

namespace {

// MPEG channel mode of each nMode value.
const MPEG_mode kModes[] = {
    STEREO,       // BE_MP3_MODE_STEREO
    JOINT_STEREO, // BE_MP3_MODE_JSTEREO
    DUAL_CHANNEL, // BE_MP3_MODE_DUALCHANNEL
    MONO,         // BE_MP3_MODE_MONO
};

void Silent(const char*, va_list) {}

} // namespace


DWORD LameSettings::OutputRate(const BE_CONFIG& config)
{
    return config.dwReSampleRate != 0 ? config.dwReSampleRate : config.dwSampleRate;
}

BE_ERR LameSettings::Check(const BE_CONFIG& config)
{
    if (config.dwConfig != BE_CONFIG_LAME)
        return BE_ERR_INVALID_FORMAT;
    if (config.dwStructVersion != CURRENT_STRUCT_VERSION || config.dwStructSize != CURRENT_STRUCT_SIZE)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (config.nMode < 0 || config.nMode >= static_cast<LONG>(std::size(kModes)))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // The input may have any rate libmp3lame can resample; the output must
    // be one a frame header can name.
    const mpeg_layer3::RateRow* output = mpeg_layer3::FindRate(OutputRate(config));
    if (config.dwSampleRate == 0 || !output)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (config.dwMpegVersion != MPEG1 && config.dwMpegVersion != MPEG2)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (config.dwEmphasis == 2 || config.dwEmphasis > 3)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (config.bEnableVBR) {
        if (config.nVBRQuality < 0 || config.nVBRQuality > 9 || config.nVbrMethod != VBR_METHOD_DEFAULT)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        if (!mpeg_layer3::IsVbrBound(config.dwBitrate) || !mpeg_layer3::IsVbrBound(config.dwMaxBitrate))
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        if (config.dwBitrate != 0 && config.dwMaxBitrate != 0 && config.dwBitrate > config.dwMaxBitrate)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
    } else if (!mpeg_layer3::BitratesOf(output->version).Contains(config.dwBitrate)) {
        // libmp3lame would round any value to a legal one; a bitrate the
        // output's frames cannot carry is the caller's mistake.
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    if (config.dwThreads > BE_MAX_THREADS)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    return BE_ERR_SUCCESS;
}

lame_t LameSettings::Open(const BE_CONFIG& config, Analysis analysis, BE_ERR* error)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    lame_t encoder = lame_init();
    if (!encoder) {
        *error = BE_ERR_NO_MORE_HANDLES;
        return nullptr;
    }
    *error = Apply(config, analysis, encoder);
    if (*error != BE_ERR_SUCCESS) {
        lame_close(encoder);
        return nullptr;
    }
    return encoder;
}

BE_ERR LameSettings::Apply(const BE_CONFIG& config, Analysis analysis, lame_t encoder)
{
    const bool replayGain = config.bWriteVBRHeader && analysis == Analysis::ReplayGain;
    lame_set_errorf(encoder, Silent);
    lame_set_debugf(encoder, Silent);
    lame_set_msgf(encoder, Silent);
    lame_set_write_id3tag_automatic(encoder, 0);

    bool ok = lame_set_num_channels(encoder, BeInputChannels(config)) == 0 &&
              lame_set_in_samplerate(encoder, static_cast<int>(config.dwSampleRate)) == 0 &&
              // Set even when it equals the input rate: left at 0, libmp3lame
              // would choose a lower rate for low bitrates.
              lame_set_out_samplerate(encoder, static_cast<int>(OutputRate(config))) == 0 &&
              lame_set_mode(encoder, kModes[config.nMode]) == 0 &&
              lame_set_emphasis(encoder, static_cast<int>(config.dwEmphasis)) == 0 &&
              lame_set_extension(encoder, config.bPrivate ? 1 : 0) == 0 &&
              lame_set_error_protection(encoder, config.bCRC ? 1 : 0) == 0 &&
              lame_set_copyright(encoder, config.bCopyright ? 1 : 0) == 0 &&
              lame_set_original(encoder, config.bOriginal ? 1 : 0) == 0 &&
              lame_set_bWriteVbrTag(encoder, config.bWriteVBRHeader ? 1 : 0) == 0 &&
              // The tag frame carries the track's ReplayGain, as the lame
              // command computes it; without the frame it would go unused.
              lame_set_findReplayGain(encoder, replayGain ? 1 : 0) == 0 &&
              lame_set_disable_reservoir(encoder, config.bNoRes ? 1 : 0) == 0 &&
              lame_set_strict_ISO(encoder, config.bStrictIso ? 1 : 0) == 0;
    if (ok && config.bEnableVBR) {
        // As lame -V q [-b min] [-B max].
        ok = lame_set_VBR(encoder, vbr_default) == 0 &&
             lame_set_VBR_quality(encoder, static_cast<float>(config.nVBRQuality)) == 0 &&
             (config.dwBitrate == 0 ||
              lame_set_VBR_min_bitrate_kbps(encoder, static_cast<int>(config.dwBitrate)) == 0) &&
             (config.dwMaxBitrate == 0 ||
              lame_set_VBR_max_bitrate_kbps(encoder, static_cast<int>(config.dwMaxBitrate)) == 0);
    } else if (ok) {
        // As lame -b N.
        ok = lame_set_VBR(encoder, vbr_off) == 0 && lame_set_brate(encoder, static_cast<int>(config.dwBitrate)) == 0;
    }
    if (!ok || lame_init_params(encoder) < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // libmp3lame changes what it cannot encode instead of failing (no more
    // than 64 kbit/s at the MPEG-2.5 rates); a stream that is not what was
    // asked for is refused.
    if (lame_get_out_samplerate(encoder) != static_cast<int>(OutputRate(config)) ||
        (!config.bEnableVBR && lame_get_brate(encoder) != static_cast<int>(config.dwBitrate)))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    return BE_ERR_SUCCESS;
}

} // namespace lame_enc
