#include "api/RouteTable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "acm/Acm.h"
#include "api/Converter.h"
#include "api/SourceKinds.h"
#include "api/StageFactory.h"
#include "core/LibraryState.h"

#include "decode/NoAudio.h"
#include "decode/PcmStage.h"

namespace sonomill {

namespace {

constexpr uint32_t kBufferSize = 10240;
// The bytes per block when the source's PCM reaches a WAV file unchanged:
// no conversion depends on where the blocks end, and the kernel reads and
// writes blocks this large (large page-cache folios) at a fraction of the
// cost of 16 or 40 KB ones. The WMA reader gathers that many before handing
// on; the WAV reader reads that many in whole frames (CopyWav).
constexpr uint32_t kCopyBufferSize = 262144;
constexpr int kNone = -1;

// Where a route puts its stages. Routes without a middle stage write WAV with
// the last PcmStage converting from the source PCM itself.
struct Route {
    SourceType source;
    OutputKind output;
    int sourceSlot;
    int middleSlot;
    int lastSlot;
    int reportedSlot;
    bool lastTakesAnyAmount; // the last stage's inputChunk is set to 0 after its start
};

const Route kRoutes[] = {
    // source     output      src  mid    last rep  any
    {kSourceWav, kOutputWav, 0, kNone, 1, 0, false},
    {kSourceMp3, kOutputWav, 0, kNone, 1, 0, false},
    {kSourceWma, kOutputWav, 1, kNone, 0, 1, false},
    {kSourceOgg, kOutputWav, 1, kNone, 0, 1, false},
    {kSourceWav, kOutputMp3, 2, 1, 0, 2, false},
    {kSourceMp3, kOutputMp3, 2, 1, 0, 2, false},
    {kSourceWma, kOutputMp3, 2, 1, 0, 2, false},
    {kSourceOgg, kOutputMp3, 2, 1, 0, 2, false},
    {kSourceWav, kOutputWma, 2, 1, 0, 2, false},
    {kSourceMp3, kOutputWma, 2, 1, 0, 2, false},
    {kSourceWma, kOutputWma, 2, 1, 0, 2, true},
    {kSourceOgg, kOutputWma, 2, 1, 0, 2, true},
    {kSourceWav, kOutputOgg, 2, 1, 0, 2, false},
    {kSourceMp3, kOutputOgg, 2, 1, 0, 2, false},
    {kSourceWma, kOutputOgg, 2, 1, 0, 2, false},
    {kSourceOgg, kOutputOgg, 2, 1, 0, 2, false},
};

const Route* FindRoute(SourceType source, unsigned output)
{
    for (const auto& route : kRoutes)
        if (route.source == source && route.output == output)
            return &route;
    return nullptr;
}

// The 18-byte copy of a format's leading record (extra bytes dropped).
WAVEFORMATEX CopyOf(const WAVEFORMATEX* format)
{
    WAVEFORMATEX copy{};
    if (format)
        std::memcpy(&copy, format, sizeof copy);
    return copy;
}

DualString EmptyPath() { return DualString(""); }

// Whether a PcmStage between the two records copies (it compares the leading
// 18 bytes).
bool SameRecord(const WAVEFORMATEX* a, const WAVEFORMATEX* b)
{
    return a && b && std::memcmp(a, b, sizeof(WAVEFORMATEX)) == 0;
}

// A source that gave no PCM at all (tags only, an empty data chunk, headers
// only) would leave an output that holds nothing; a cancel that came first is
// the host's ending, not a fault of the source.
bool NothingReceived(int32_t status, Stage* afterSource, const Stage& sourceStage)
{
    auto* receiver = dynamic_cast<PcmStage*>(afterSource);
    return status >= 0 && receiver && receiver->Received() == 0 && !receiver->IsCancelled() &&
           !sourceStage.IsCancelled();
}

// A WAV source whose PCM reaches the file unchanged: one PcmStage reads and
// writes, so that each block goes from the source to the file without a
// copy between stages. A block is at most a second and a half of audio: the
// reader reads one more after a cancel, and that much may still reach the
// file.
int32_t CopyWav(Converter& converter, int slot, const DualString& source, const DualString& destination,
                const WAVEFORMATEX& pcm, uint32_t extra)
{
    Stage* stage = converter.PutStage(slot, StageFactory::SourceStage(kSourceWav));
    if (!stage)
        return -1;
    const uint32_t fit = kCopyBufferSize / std::max<uint32_t>(1, pcm.nBlockAlign);
    const uint32_t frames = std::max<uint32_t>(1, std::min<uint32_t>(fit, pcm.nSamplesPerSec / 2 * 3));
    int32_t status = stage->Run(nullptr, &pcm, frames, source, destination, 0, nullptr, extra);
    return NothingReceived(status, stage, *stage) ? ReportNoAudio(source) : status;
}

} // namespace

int32_t RouteTable::SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX& pcm)
{
    pcm = WAVEFORMATEX{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    if (!source)
        return -1;
    MMRESULT result = acmFormatSuggest(nullptr, const_cast<WAVEFORMATEX*>(source), &pcm, sizeof pcm,
                                       ACM_FORMATSUGGESTF_WFORMATTAG);
    if (result != MMSYSERR_NOERROR) {
        pcm = WAVEFORMATEX{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        return -1;
    }
    return 0;
}

BE_CONFIG RouteTable::LameConfigFor(const ConvertJob& job)
{
    BE_CONFIG config{};
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = CURRENT_STRUCT_VERSION;
    config.dwStructSize = CURRENT_STRUCT_SIZE;
    config.dwSampleRate = job.outputFormat.nSamplesPerSec;
    config.dwReSampleRate = 0;
    config.nMode = static_cast<LONG>(job.mp3Mode);
    config.dwBitrate = static_cast<DWORD>(job.bitrate);
    config.nPreset = 1;
    // The flag's eight bits may ask for more threads than the encoder takes.
    config.dwThreads = std::min<DWORD>(SONOMILL_MP3_THREADS_OF(job.flags), BE_MAX_THREADS);
    if (job.vbrEnabled) {
        config.dwBitrate = static_cast<DWORD>(job.vbrMinBitrate);
        config.dwMaxBitrate = static_cast<DWORD>(job.vbrMaxBitrate);
        config.bWriteVBRHeader = TRUE;
        config.bEnableVBR = TRUE;
        config.nVBRQuality = job.vbrQuality;
    }
    return config;
}

OggEncoderSettings RouteTable::OggSettingsFor(const ConvertJob& job)
{
    OggEncoderSettings settings{};
    settings.channels = job.outputFormat.nChannels;
    settings.sampleRate = job.outputFormat.nSamplesPerSec;
    settings.bitrate = job.bitrate;
    settings.minBitrate = job.oggMinBitrate;
    settings.maxBitrate = job.oggMaxBitrate;
    settings.qualitySetting = job.outputFormat.nAvgBytesPerSec;
    return settings;
}

WmaProfileRequest RouteTable::WmaRequestFor(const ConvertJob& job)
{
    // kbit/s as bit/s; a figure past what 32 bits hold asks for no bitrate
    // any format offers, rather than wrapping to a small one that might.
    uint64_t bitsPerSecond = uint64_t{job.outputFormat.nAvgBytesPerSec} * 1000;
    return {bitsPerSecond > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bitsPerSecond), WAVE_FORMAT_WMAUDIO2,
            job.outputFormat.nSamplesPerSec, job.outputFormat.nChannels};
}

void RouteTable::MakePcmFromMode(WAVEFORMATEX& format)
{
    if (format.wBitsPerSample == 0)
        format.wBitsPerSample = 16;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.cbSize = 0;
    format.nChannels = format.nChannels == 3 ? 1 : 2;
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
}

void RouteTable::MakePcmFromCount(WAVEFORMATEX& format)
{
    if (format.wBitsPerSample == 0)
        format.wBitsPerSample = 16;
    if (format.nChannels == 0)
        format.nChannels = 2;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nBlockAlign = static_cast<WORD>(format.wBitsPerSample * format.nChannels / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
}

int32_t RouteTable::Run(Converter& converter, SourceType type, const DualString& source,
                        const DualString& destination, const FormatRecord& probe, WAVEFORMATEX* outputFormat)
{
    const Route* route = FindRoute(type, outputFormat->wFormatTag);
    if (!route) {
        LibraryState::ReportFailure(type == kSourceUnknown
                                        ? std::string(SourceKinds::kNoKind) + ": " + (source.Ansi() ? source.Ansi() : "")
                                        : "unsupported output kind " + std::to_string(outputFormat->wFormatTag));
        return -1;
    }
    converter.SetReportedSlot(route->reportedSlot);

    // The PCM the source stage delivers.
    WAVEFORMATEX sourcePcm{};
    if (type == kSourceWav) {
        SuggestPcm(probe.Get(), sourcePcm);
    } else {
        sourcePcm = CopyOf(probe.Get());
        if (type == kSourceMp3)
            MakePcmFromMode(sourcePcm);
        else
            MakePcmFromCount(sourcePcm);
    }

    // The PCM the last stage receives. WAV output from a WAV or MP3 source
    // normalises the host's record in place and uses it. The encoders read
    // 16-bit samples whatever the job's bits; the MP3 encoder takes its
    // channels from mp3Mode, so the PCM has the channels of that mode.
    WAVEFORMATEX targetCopy = CopyOf(outputFormat);
    WAVEFORMATEX* targetPcm = &targetCopy;
    if (route->output == kOutputWav && (type == kSourceWav || type == kSourceMp3))
        targetPcm = outputFormat;
    if (route->output != kOutputWav)
        targetCopy.wBitsPerSample = 16;
    if (route->output == kOutputMp3) {
        targetCopy.nChannels = converter.Job()->mp3Mode;
        MakePcmFromMode(targetCopy);
    } else {
        MakePcmFromCount(*targetPcm);
    }

    // Whether the source's PCM reaches the WAV file unchanged.
    const bool copies = route->output == kOutputWav && (type == kSourceWav || type == kSourceWma) &&
                        (type != kSourceWav || SameRecord(probe.Get(), &sourcePcm)) &&
                        SameRecord(&sourcePcm, targetPcm);
    const uint32_t bufferSize = copies ? kCopyBufferSize : kBufferSize;
    // Elsewhere the WMA reader hands on each sample as it comes, which is
    // what the resampler's and encoders' blocks follow.
    const uint32_t sourceBufferSize = type == kSourceWma && !copies ? 0 : bufferSize;
    const uint32_t extra = converter.Job()->flags;
    if (copies && type == kSourceWav)
        return CopyWav(converter, route->sourceSlot, source, destination, *targetPcm, extra);

    Stage* last = converter.PutStage(route->lastSlot, StageFactory::LastStage(route->output));
    Stage* middle = route->middleSlot != kNone ? converter.PutStage(route->middleSlot, StageFactory::PcmConverter())
                                               : nullptr;
    if (!last || (route->middleSlot != kNone && !middle))
        return -1;

    // The encoders copy their record at Run.
    const ConvertJob& job = *converter.Job();
    BE_CONFIG lameConfig{};
    OggEncoderSettings oggSettings{};
    WmaProfileRequest wmaRequest{};
    const void* lastOutFormat = targetPcm;
    if (route->output == kOutputMp3) {
        lameConfig = LameConfigFor(job);
        lastOutFormat = &lameConfig;
    } else if (route->output == kOutputOgg) {
        oggSettings = OggSettingsFor(job);
        lastOutFormat = &oggSettings;
    } else if (route->output == kOutputWma) {
        wmaRequest = WmaRequestFor(job);
        lastOutFormat = &wmaRequest;
    }
    const WAVEFORMATEX* lastInFormat = route->output == kOutputWav ? &sourcePcm : targetPcm;

    // Positive start statuses (a PcmStage that has no conversion stream but
    // can still copy or resample) count as success in every route.
    // The job's extension flags reach the stages through `extra`: the
    // PcmStages' resampler choice, the MP3 stages' gapless handling.
    int32_t status = last->Run(lastInFormat, lastOutFormat, bufferSize, EmptyPath(), destination, 0, nullptr, extra);
    if (status < 0)
        return status;
    if (route->lastTakesAnyAmount)
        last->SetInputChunk(0);

    Stage* afterSource = last;
    if (middle) {
        status = middle->Run(&sourcePcm, targetPcm, bufferSize, EmptyPath(), EmptyPath(), last->InputChunk(), last,
                             extra);
        if (status < 0)
            return status;
        afterSource = middle;
    }

    // Created only now, so that no source is read when a later stage failed
    // to start (a missing encoder library).
    Stage* sourceStage = converter.PutStage(route->sourceSlot, StageFactory::SourceStage(type));
    if (!sourceStage)
        return -1;
    const WAVEFORMATEX* sourceInFormat = type == kSourceMp3 || type == kSourceOgg ? probe.Get() : nullptr;
    status = sourceStage->Run(sourceInFormat, &sourcePcm, sourceBufferSize, source, EmptyPath(),
                              afterSource->InputChunk(), afterSource, extra);
    return NothingReceived(status, afterSource, *sourceStage) ? ReportNoAudio(source) : status;
}

} // namespace sonomill
