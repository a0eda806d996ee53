/*
 * Fills a SourceFacts for one source: its format record, bitrate, playing time and, for MP3 and
 * Ogg Vorbis, where the audio starts. Each probe hands the parsing to a reader of its own kind and
 * copies over what that reader found; the probes share no state. A source that cannot be read
 * raises no error: the fields not learned keep their initial values.
 */
#include "api/SourceProbe.h"

#include "common/MpegFrameHeader.h"
#include "decode/AviAudioStream.h"
#include "decode/Mp3StreamInfo.h"
#include "decode/OggFileInfo.h"
#include "decode/WmaProbe.h"

namespace sonomill {

namespace {

// 100-ns units per millisecond.
constexpr QWORD kUnitsPerMs = 10000;

} // namespace

SourceFacts SourceProbe::Wav(const DualString& path, bool isNt)
{
    SourceFacts facts;
    AviAudioStream wav;
    if (wav.Open(path, isNt, OF_SHARE_DENY_NONE) != AVIERR_OK)
        return facts;
    facts.format = wav.Format();
    // Bytes to bits: 176400 bytes per second, 16-bit stereo at 44100 Hz, gives 1411200.
    facts.bitrate = facts.format->nAvgBytesPerSec * 8;
    // The stream counts its frames (from the fact chunk, the samples per
    // block or the byte rate), coded blocks too; none when it cannot.
    LONG blocks = AVIStreamLength(wav.Stream());
    if (facts.format->nBlockAlign != 0 && blocks >= 0) {
        LONG ms = AVIStreamSampleToTime(wav.Stream(), blocks);
        // Zero milliseconds is believed only of a stream without blocks. If there are blocks, a
        // result of zero or less leaves the duration unset.
        if (ms > 0 || blocks == 0)
            facts.durationMs = ms;
    }
    return facts;
}

SourceFacts SourceProbe::Mp3(HANDLE file)
{
    SourceFacts facts;
    facts.format = FormatRecord(sizeof(WAVEFORMATEX));
    Mp3StreamInfo info;
    info.Scan(file);
    facts.format->wFormatTag = WAVE_FORMAT_MPEG;
    facts.format->nChannels = static_cast<WORD>(info.ChannelMode() & 0xFF);
    facts.format->nSamplesPerSec = static_cast<DWORD>(info.SampleRate() & 0xFFFF);
    // The shift multiplies by 128, so 128 kbit/s is stored as 16384, not as 16000 bytes per
    // second; the exact 128000 goes into facts.bitrate below.
    facts.format->nAvgBytesPerSec = static_cast<DWORD>(info.BitrateKbps() & 0xFFFF) << 7;
    if (info.FrameFound()) {
        facts.bitrate = static_cast<uint32_t>(info.BitrateKbps()) * 1000;
        facts.audioOffset = info.FirstFrameOffset();
        facts.durationMs = Mp3StreamInfo::DurationMs(file);
        // Layers other than III override the tag that the kind's row would report.
        if (info.LayerCode() != mpeg_frame::kLayer3)
            facts.reportedTag = WAVE_FORMAT_MPEG;
    }
    return facts;
}

SourceFacts SourceProbe::Wma(const DualString& path)
{
    SourceFacts facts;
    facts.format = FormatRecord(sizeof(WAVEFORMATEX));
    DWORD channels = 0;
    DWORD rate = 0;
    WmaProbe probe;
    probe.ProbeWmaFormat(path.Wide(), &channels, &rate);
    facts.format->nChannels = static_cast<WORD>(channels);
    facts.format->nSamplesPerSec = rate;
    facts.bitrate = probe.Bitrate();
    // 15000000 units of 100 ns become 1500 ms; a zero duration leaves the field unset.
    if (probe.Duration() > 0)
        facts.durationMs = static_cast<int64_t>(probe.Duration() / kUnitsPerMs);
    return facts;
}

SourceFacts SourceProbe::Ogg(const DualString& path)
{
    SourceFacts facts;
    facts.format = FormatRecord(sizeof(WAVEFORMATEX));
    facts.format->wFormatTag = WAVE_FORMAT_OGG_VORBIS_MODE1;
    OggFileInfo info;
    // On failure the record keeps its Ogg tag with channels and rate at zero.
    if (!info.Read(path))
        return facts;
    facts.format->nChannels = info.Channels();
    facts.format->nSamplesPerSec = info.SampleRate();
    facts.format->nAvgBytesPerSec = info.BitsPerSecond();
    facts.bitrate = info.BitsPerSecond();
    facts.audioOffset = static_cast<uint64_t>(info.DataOffset());
    // Playing time from the last granule position, else from the nominal bitrate.
    if (info.DurationSeconds() > 0)
        facts.durationMs = static_cast<int64_t>(info.DurationSeconds() * 1000);
    return facts;
}

} // namespace sonomill
