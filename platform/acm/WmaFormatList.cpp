#include "acm/WmaFormatList.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "acm/FfmpegLibraries.h"
#include "acm/FfmpegLog.h"

namespace {

// Candidates tried with the encoder; it refuses some (bitrates below 24
// kbit/s, for one), and those are left out.
const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
const int kChannelCounts[] = {1, 2};
const int kKilobitRates[] = {12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 256, 320};

// wBitsPerSample of a Windows Media Audio record: the width of the PCM it
// encodes.
constexpr WORD kWmaBitsPerSample = 16;

// The encoder's set-up for one candidate, or false when it refuses it or
// its blocks are no smaller than the 16-bit PCM they code (a bitrate beyond
// what the rate and channels can use).
bool Probe(const AVCodec* codec, int rate, int channels, int bitrate, AcmFormatRecord& record)
{
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return false;
    context->sample_rate = rate;
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = bitrate;
    bool ok = avcodec_open2(context, codec, nullptr) >= 0 && context->block_align > 0 &&
              context->block_align < context->frame_size * channels * 2;
    if (ok) {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_WMAUDIO2;
        format.nChannels = static_cast<WORD>(channels);
        format.nSamplesPerSec = static_cast<DWORD>(rate);
        format.nAvgBytesPerSec = static_cast<DWORD>(bitrate / 8);
        format.nBlockAlign = static_cast<WORD>(context->block_align);
        format.wBitsPerSample = kWmaBitsPerSample;
        std::vector<uint8_t> extra(context->extradata, context->extradata + context->extradata_size);
        record = AcmFormatRecord(format, extra);
    }
    avcodec_free_context(&context);
    return ok;
}

std::vector<AcmFormatRecord> ProbeAll()
{
    std::vector<AcmFormatRecord> formats;
    if (!acm::FfmpegProblem().empty())
        return formats;
    acm::SilenceFfmpegLog();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec)
        return formats;
    for (int rate : kRates)
        for (int channels : kChannelCounts)
            for (int kbps : kKilobitRates) {
                AcmFormatRecord record;
                if (Probe(codec, rate, channels, kbps * 1000, record))
                    formats.push_back(std::move(record));
            }
    // The encoder's refusals were the answers sought, not a failure to report.
    acm::ForgetFfmpegMessage();
    return formats;
}

} // namespace

const std::vector<AcmFormatRecord>& AcmWmaFormats()
{
    static const std::vector<AcmFormatRecord> formats = ProbeAll();
    return formats;
}
