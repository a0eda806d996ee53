// The sixteen conversion routes, one per (source type, output kind), as one
// operation driven by a table: derive the source and target PCM formats,
// create the stages in the converter's slots, start them from the last back
// to the source, and return the source stage's status. A WAV source whose
// PCM reaches its WAV file unchanged has one stage that reads and writes.
#pragma once

#include <cstdint>

#include "LameEncoderInterface.h"
#include "api/SourceType.h"
#include "core/DualString.h"
#include "core/FormatRecord.h"
#include "encode/OggEncoderSettings.h"
#include "encode/WmaProfile.h"
#include "sonomill.h"
#include "win32/WaveFormat.h"

namespace sonomill {

class Converter;

class RouteTable {
public:
    // Runs the route; -1 for a pair without a route (or whose stages are not
    // available). `outputFormat` is the job's own record.
    static int32_t Run(Converter& converter, SourceType type, const DualString& source,
                       const DualString& destination, const FormatRecord& probe, WAVEFORMATEX* outputFormat);

    // What each encoder is asked for, from the job; the route hands the
    // record to the last stage as its output format.
    // The output rate, mp3Mode, CBR bitrate, or with vbrEnabled the VBR
    // minimum, maximum and quality and the VBR header.
    static BE_CONFIG LameConfigFor(const ConvertJob& job);
    // The output's channels and rate; bitrate, oggMinBitrate, oggMaxBitrate
    // (bit/s), or with bitrate 0 the quality setting in nAvgBytesPerSec.
    static OggEncoderSettings OggSettingsFor(const ConvertJob& job);
    // Windows Media Audio at nAvgBytesPerSec kbit/s, the output's rate and channels.
    static WmaProfileRequest WmaRequestFor(const ConvertJob& job);

    // The rules that derive PCM formats.
    // Completes a PCM record with the Audio Compression Manager's suggestion
    // for decoding `source`; 0, or -1 when it has none (the record then holds
    // only the PCM tag and zeros).
    static int32_t SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX& pcm);
    // In place, for a format whose nChannels holds an MPEG channel mode.
    static void MakePcmFromMode(WAVEFORMATEX& format);
    // In place, for a format whose nChannels is a channel count (0 means 2).
    static void MakePcmFromCount(WAVEFORMATEX& format);
};

} // namespace sonomill
