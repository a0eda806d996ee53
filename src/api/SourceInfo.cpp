/*
 * Fills the host's record from one SourceKinds::Identify call, which picks the kind and probes the
 * file while COM and AVIFile are initialised. The record gets its unknown values first and
 * sourceType before the other facts, so a read that fails later still shows which kind the source
 * was taken for.
 */
#include "api/SourceInfo.h"

#include "api/SourceKinds.h"
#include "avifile/AviFile.h"
#include "com/Com.h"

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
    CoInitialize(nullptr);
    AVIFileInit();
    SourceKinds::Identified identified = SourceKinds::Identify(source);
    AVIFileExit();
    CoUninitialize();
    const SourceKind* kind = identified.kind;
    const SourceFacts& facts = identified.facts;
    if (!kind)
        return -1;
    info->sourceType = kind->type;
    if (identified.refusal || !facts.format)
        return -1;
    info->formatTag = facts.reportedTag   ? facts.reportedTag
                      : kind->reportedTag ? kind->reportedTag
                                          : facts.format->wFormatTag;
    info->channels = facts.format->nChannels;
    info->sampleRate = facts.format->nSamplesPerSec;
    info->bitsPerSample = kind->type == kSourceWav ? facts.format->wBitsPerSample : 0;
    info->bitrate = facts.bitrate;
    info->durationMs = facts.durationMs;
    // The MP3 record holds a channel mode here: 3 gives 1 channel, 0 to 2 give 2, and anything
    // higher gives 0, which makes the return below -1.
    if (kind->type == kSourceMp3)
        info->channels = facts.format->nChannels == 3 ? 1 : facts.format->nChannels > 3 ? 0 : 2;
    return info->channels != 0 && info->sampleRate != 0 ? 0 : -1;
}

} // namespace sonomill
