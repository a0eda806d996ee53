// Conversion streams: every wave format a WAV file commonly holds decoded to
// PCM and compared with ffmpeg's own decode of the same file; PCM to PCM
// against ffmpeg and sox; the exact used counts, output kept back, chunking,
// sizes, the suggestion rule and the pairs that cannot be converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "acm/Acm.h"

namespace {

using testing_support::Pcm;
using testing_support::Quote;
using testing_support::TempDir;

// ---- a small RIFF/WAVE reader: the format record and the data bytes ----------

struct WavFile {
    // Kept as raw bytes because a record may carry codec data after its fixed head.
    std::vector<uint8_t> format; // the fmt chunk, at least 18 bytes
    std::vector<uint8_t> data;

    // The pointer leads into format, so it becomes invalid as soon as that vector is assigned or
    // resized.
    WAVEFORMATEX* Format() { return reinterpret_cast<WAVEFORMATEX*>(format.data()); }
};

// Bytes promote to int, where shifting a top byte of 0x80 or more by 24 would run into the sign
// bit; hence the cast on that one. F9 07 00 00 reads as 2041.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Walks the chunks from offset 12 and keeps "fmt " and "data", passing over all others. If one of
// them occurs twice, the later one wins. Gives true only when both were found.
bool ReadRiff(const std::string& path, WavFile& out)
{
    std::vector<uint8_t> bytes = testing_support::ReadFile(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    bool haveFormat = false, haveData = false;
    // A chunk needs its 8 header bytes, four of name and four of size; a shorter rest at the end
    // of the file is ignored.
    while (pos + 8 <= bytes.size()) {
        uint32_t size = Le32(bytes.data() + pos + 4);
        size_t body = pos + 8;
        // A chunk may declare more bytes than the file holds, so the copy is limited to what is
        // there.
        size_t available = std::min<size_t>(size, bytes.size() - body);
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
            out.format.assign(bytes.begin() + static_cast<long>(body), bytes.begin() + static_cast<long>(body + available));
            // A PCM fmt chunk is often 16 bytes, without cbSize. Padding it with zeros lets the
            // bytes be read as a full WAVEFORMATEX.
            if (out.format.size() < sizeof(WAVEFORMATEX))
                out.format.resize(sizeof(WAVEFORMATEX), 0);
            // Plain PCM has no extra bytes, so whatever the file says in this field is dropped.
            if (out.Format()->wFormatTag == WAVE_FORMAT_PCM)
                out.Format()->cbSize = 0;
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            out.data.assign(bytes.begin() + static_cast<long>(body), bytes.begin() + static_cast<long>(body + available));
            haveData = true;
        }
        // RIFF chunks start at even offsets: after a body of 5 bytes, one pad byte is skipped. The
        // declared size is used here, not the limited one, so a chunk cut short ends the loop.
        pos = body + size + (size & 1);
    }
    return haveFormat && haveData;
}

// ---- formats ---------------------------------------------------------------------

WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM)
{
    return MakeUncompressedFormat(channels, rate, bits, tag);
}

// The plain record (tag 1 or 3, no extra bytes) for an extensible one.
std::vector<uint8_t> PlainFormat(const std::vector<uint8_t>& extensible)
{
    // Keeps the fixed head with its rate, channels and sizes. The source must really be
    // extensible, since bytes 24 and 25 are read below.
    std::vector<uint8_t> plain(extensible.begin(), extensible.begin() + sizeof(WAVEFORMATEX));
    auto* format = reinterpret_cast<WAVEFORMATEX*>(plain.data());
    // The sub-format starts after the 18-byte head, 2 bytes of valid bits and 4 of channel mask,
    // and its first two bytes hold the plain tag, low byte first.
    format->wFormatTag = static_cast<WORD>(extensible[24] | extensible[25] << 8); // SubFormat's first bytes
    // The extra bytes are gone, so a cbSize left from the extensible record would point past the
    // end of this one.
    format->cbSize = 0;
    return plain;
}

// ---- converting as the PCM stage does ---------------------------------------------

struct Conversion {
    // Starts as an error and is replaced by the result of the open call. Tests check it first,
    // because convertResult still reads as success when no stream was opened.
    MMRESULT openResult = MMSYSERR_ERROR;
    MMRESULT convertResult = MMSYSERR_NOERROR;
    // What acmStreamSize recommends for the wanted buffer size; recorded even when the caller
    // overrides the chunk.
    DWORD inputChunk = 0;
    std::vector<uint8_t> output;
    int drainCalls = 0; // END calls without source that still gave output
};

// Makes one call with a fresh header: prepare, convert, unprepare. The first error wins, and an
// unprepare failure is reported only when the other two steps went well. The counts of bytes used
// are handed back in srcUsed and dstUsed.
MMRESULT ConvertOnce(HACMSTREAM stream, const uint8_t* src, DWORD srcLength, uint8_t* dst, DWORD dstLength,
                     DWORD flags, DWORD& srcUsed, DWORD& dstUsed)
{
    ACMSTREAMHEADER header{};
    header.cbStruct = ACMSTREAMHEADER_SIZE32;
    // The header's pointer isn't const, though the source is meant only to be read.
    header.pbSrc = const_cast<uint8_t*>(src);
    header.cbSrcLength = srcLength;
    header.pbDst = dst;
    header.cbDstLength = dstLength;
    MMRESULT result = acmStreamPrepareHeader(stream, &header, 0);
    // Converting with a header that was not prepared is an error of its own, so after a failed
    // prepare the call is left out and the first error kept.
    if (result == MMSYSERR_NOERROR)
        result = acmStreamConvert(stream, &header, flags);
    MMRESULT unprepared = acmStreamUnprepareHeader(stream, &header, 0);
    srcUsed = header.cbSrcLengthUsed;
    dstUsed = header.cbDstLengthUsed;
    return result != MMSYSERR_NOERROR ? result : unprepared;
}

// Feeds `data` as the PCM stage does: a block of the size acmStreamSize gives
// for `bufferSize` destination bytes (or `chunkOverride` bytes) is appended to
// what the stream left unconsumed, and all of it is handed in, START on the
// first call, BLOCKALIGN on the others and END on the last, with destination
// room from acmStreamSize (or `dstOverride` bytes); then calls with END and no
// source collect what is left.
Conversion Convert(const WAVEFORMATEX* source, const WAVEFORMATEX* target, const std::vector<uint8_t>& data,
                   DWORD bufferSize = 10240, DWORD chunkOverride = 0, DWORD dstOverride = 0)
{
    Conversion result;
    HACMSTREAM stream = nullptr;
    result.openResult = acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(source),
                                      const_cast<WAVEFORMATEX*>(target), nullptr, 0, 0, 0);
    // No stream exists after a failed open, so there is nothing to close.
    if (result.openResult != MMSYSERR_NOERROR)
        return result;
    EXPECT_EQ(acmStreamSize(stream, bufferSize, &result.inputChunk, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    DWORD chunk = chunkOverride ? chunkOverride : result.inputChunk;

    std::vector<uint8_t> pending;
    size_t pos = 0;
    // last is set in the body and tested afterwards, so even empty data makes one call, which then
    // carries START and END together.
    for (bool first = true, last = false; !last; first = false) {
        size_t take = std::min<size_t>(data.size() - pos, chunk);
        // Bytes the stream left over stay at the front of pending, so a block split between two
        // chunks is complete once the next chunk is appended.
        pending.insert(pending.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + take));
        pos += take;
        last = pos == data.size();
        DWORD flags = (first ? ACM_STREAMCONVERTF_START : 0) | (last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN);
        DWORD room = dstOverride;
        if (!room) {
            // The room is asked for all pending bytes, not just the new chunk, because the
            // leftovers are converted in the same call.
            EXPECT_EQ(acmStreamSize(stream, static_cast<DWORD>(pending.size()), &room, ACM_STREAMSIZEF_SOURCE),
                      MMSYSERR_NOERROR);
        }
        // Sixteen marker bytes lie beyond the room the stream is told about; any of them changed
        // shows a write past the end.
        std::vector<uint8_t> dst(room + 16, 0xA5);
        DWORD srcUsed = 0, dstUsed = 0;
        result.convertResult = ConvertOnce(stream, pending.data(), static_cast<DWORD>(pending.size()), dst.data(), room,
                                           flags, srcUsed, dstUsed);
        // An error ends the feeding and also keeps the drain loop from starting, but the stream is
        // still closed below.
        if (result.convertResult != MMSYSERR_NOERROR)
            break;
        EXPECT_LE(srcUsed, pending.size());
        EXPECT_LE(dstUsed, room);
        EXPECT_TRUE(std::all_of(dst.begin() + room, dst.end(), [](uint8_t b) { return b == 0xA5; }))
            << "written past cbDstLength";
        result.output.insert(result.output.end(), dst.begin(), dst.begin() + dstUsed);
        pending.erase(pending.begin(), pending.begin() + srcUsed);
        // With END the stream must take all its source, even if the destination is far too small
        // for the result; what doesn't fit is fetched by the loop below.
        EXPECT_TRUE(!last || pending.empty()) << "END leaves source unconsumed";
    }
    // Output kept back (a small destination) comes with further END calls.
    for (int i = 0; i < 1000000 && result.convertResult == MMSYSERR_NOERROR; ++i) {
        // The loop normally ends at the first call that gives nothing. Its limit of a million
        // calls keeps a stream that never runs dry from hanging the test.
        DWORD room = dstOverride ? dstOverride : 65536;
        std::vector<uint8_t> dst(room);
        DWORD srcUsed = 0, dstUsed = 0;
        result.convertResult = ConvertOnce(stream, nullptr, 0, dst.data(), room, ACM_STREAMCONVERTF_END, srcUsed, dstUsed);
        if (dstUsed == 0)
            break;
        // Counted after the test for an empty result, so 0 means the feeding calls had already
        // delivered everything.
        ++result.drainCalls;
        result.output.insert(result.output.end(), dst.begin(), dst.begin() + dstUsed);
    }
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    return result;
}

// Interprets converted bytes of a PCM or float target as 16-bit samples.
Pcm ToPcm16(const WAVEFORMATEX& format, const std::vector<uint8_t>& bytes)
{
    Pcm pcm;
    pcm.rate = static_cast<int>(format.nSamplesPerSec);
    pcm.channels = format.nChannels;
    pcm.bits = 16;
    // Bytes per sample of one channel, not per frame; the loop below goes through the channels in
    // their interleaved order.
    int width = format.wBitsPerSample / 8;
    // An incomplete sample at the end is dropped instead of being read past the buffer.
    for (size_t i = 0; i + static_cast<size_t>(width) <= bytes.size(); i += static_cast<size_t>(width)) {
        const uint8_t* p = bytes.data() + i;
        int16_t v = 0;
        if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && width == 4) {
            float f;
            std::memcpy(&f, p, 4);
            // Full scale 1.0 becomes 32768, one more than a 16-bit sample holds, so it is limited
            // to 32767; 0.5 becomes 16384.
            v = static_cast<int16_t>(std::clamp(std::lrint(f * 32768.0f), -32768L, 32767L));
        } else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && width == 8) {
            double d;
            std::memcpy(&d, p, 8);
            v = static_cast<int16_t>(std::clamp(std::lrint(d * 32768.0), -32768L, 32767L));
        } else if (width == 1) {
            // 8-bit PCM is unsigned with silence at 128: 128 gives 0, 0 gives -32768 and 255 gives
            // 32512.
            v = static_cast<int16_t>((p[0] - 128) * 256);
        } else {
            // Samples are little-endian, so the last two bytes are the most significant: the
            // 24-bit bytes 56 34 12 give 0x1234, with the lowest byte cut off, not rounded.
            v = static_cast<int16_t>(p[width - 2] | p[width - 1] << 8); // the top 16 bits
        }
        pcm.samples.push_back(v);
    }
    return pcm;
}

// Counts frames, not samples, so stereo and mono lengths compare alike; a channel count of 0 is
// treated as 1 to avoid dividing by zero.
long Frames(const Pcm& pcm) { return static_cast<long>(pcm.samples.size()) / std::max(1, pcm.channels); }

// A 1 s test signal written to `path` (16-bit PCM).
void WriteSignal(const std::string& path, int rate, int channels, double seconds = 1.0)
{
    int frames = static_cast<int>(rate * seconds);
    testing_support::WriteWav16(path, rate, channels, testing_support::TestSignal(rate, channels, frames));
}

// ---- every source format against ffmpeg's decode ---------------------------------

struct SourceCase {
    const char* name;
    int rate;
    int channels;
    const char* make;  // command line making out.wav from in.wav ($IN, $OUT)
    bool lossless;     // compared at 60 dB, else 40 dB
    // Block codecs fill up or drop part of a block at the ends, so two decoders may differ by up
    // to this many frames; 0 asks for equal lengths.
    long blockFrames;  // allowed length difference in frames
    // The tool must really have written an extensible record for these cases; the test asserts it
    // before building the plain one.
    bool makePlain;    // also convert the plain record of an extensible file
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. Each command must contain $IN and $OUT for Substitute to fill in.
const SourceCase kSources[] = {
    {"pcm8", 22050, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_u8 $OUT", true, 0, false},
    {"pcm16", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_s16le $OUT", true, 0, false},
    {"pcm24_extensible", 44100, 2, "sox $IN -b 24 $OUT", true, 0, true},
    {"pcm32_extensible", 48000, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_s32le $OUT", true, 0, true},
    {"float32", 44100, 2, "sox $IN -e floating-point -b 32 $OUT", true, 0, false},
    {"float64", 44100, 1, "sox $IN -e floating-point -b 64 $OUT", true, 0, false},
    {"float32_extensible", 32000, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_f32le $OUT", true, 0, true},
    {"pcm16_6ch_extensible", 48000, 6, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_s16le $OUT", true, 0, false},
    {"ima_adpcm", 22050, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a adpcm_ima_wav $OUT", false, 2048, false},
    {"ima_adpcm_sox", 11025, 1, "sox $IN -e ima-adpcm $OUT", false, 1024, false},
    {"ms_adpcm", 22050, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a adpcm_ms $OUT", false, 2048, false},
    {"ms_adpcm_sox", 8000, 1, "sox $IN -e ms-adpcm $OUT", false, 1024, false},
    {"alaw", 8000, 1, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_alaw $OUT", false, 0, false},
    {"mulaw", 8000, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_mulaw $OUT", false, 0, false},
    {"gsm610", 8000, 1, "sox $IN -e gsm-full-rate $OUT", false, 320, false},
    {"mp3", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a libmp3lame -b:a 128k $OUT", false, 1152, false},
    {"mp3_mono_22050", 22050, 1, "ffmpeg -nostdin -v error -y -i $IN -c:a libmp3lame -b:a 32k $OUT", false, 1152, false},
    {"mp2", 48000, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a mp2 -b:a 192k $OUT", false, 1152, false},
};

std::string Substitute(std::string text, const std::string& in, const std::string& out)
{
    // Each marker is replaced wherever it occurs. The search starts again from the beginning after
    // a replacement, so the paths put in must not contain the markers themselves.
    for (auto [key, value] : {std::pair{std::string("$IN"), in}, std::pair{std::string("$OUT"), out}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), Quote(value));
    return text;
}

// A test signal written to in.wav and the file a tool makes from it.
struct Material {
    // The signal before the tool ran. Tests of PCM to PCM convert this one and use file as the
    // reference; decoding tests convert file.
    WavFile input;
    WavFile file;
};

// Writes the signal, runs the tool and reads both files back. They stay in dir, so a test can
// afterwards hand out.wav to ffmpeg as well.
Material Make(const TempDir& dir, int rate, int channels, const std::string& command)
{
    Material material;
    WriteSignal(dir / "in.wav", rate, channels);
    // EXPECT is used because an ASSERT needs a function returning void; a failed tool still lets
    // the function return.
    EXPECT_EQ(testing_support::Run(Substitute(command, dir / "in.wav", dir / "out.wav")), 0);
    EXPECT_TRUE(ReadRiff(dir / "in.wav", material.input));
    EXPECT_TRUE(ReadRiff(dir / "out.wav", material.file));
    return material;
}

class AcmSourceFormat : public ::testing::TestWithParam<SourceCase> {};

// Decodes the tool's file through a stream and compares length and signal with ffmpeg's decode,
// first with the record as the file holds it and then, where asked for, with its plain equivalent.
TEST_P(AcmSourceFormat, DecodesLikeFfmpeg)
{
    const SourceCase& c = GetParam();
    TempDir dir;
    WavFile file = Make(dir, c.rate, c.channels, c.make).file;
    Pcm reference;
    ASSERT_TRUE(testing_support::DecodeWithFfmpeg(dir / "out.wav", reference));

    std::vector<std::vector<uint8_t>> records{file.format};
    if (c.makePlain) {
        // PlainFormat reads the sub-format bytes, which exist only in an extensible record.
        ASSERT_EQ(file.Format()->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        records.push_back(PlainFormat(file.format));
    }
    for (auto& record : records) {
        auto* source = reinterpret_cast<WAVEFORMATEX*>(record.data());
        SCOPED_TRACE("format tag " + std::to_string(source->wFormatTag));
        WAVEFORMATEX target{};
        target.wFormatTag = WAVE_FORMAT_PCM;
        // Only the tag is fixed by the flag; the suggestion supplies channels, rate and depth, as
        // the checks below confirm for the first two.
        ASSERT_EQ(acmFormatSuggest(nullptr, source, &target, sizeof target, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
        EXPECT_EQ(target.nChannels, c.channels);
        EXPECT_EQ(target.nSamplesPerSec, static_cast<DWORD>(c.rate));
        Conversion conversion = Convert(source, &target, file.data);
        ASSERT_EQ(conversion.openResult, MMSYSERR_NOERROR);
        ASSERT_EQ(conversion.convertResult, MMSYSERR_NOERROR);
        // Convert sized each destination with acmStreamSize, so output that still had to be
        // drained means the size it gave was no upper bound.
        EXPECT_EQ(conversion.drainCalls, 0) << "acmStreamSize gave too little room";
        EXPECT_GT(conversion.inputChunk, 0u);
        // The suggested target may be 8 or 16 bits wide; bringing it to 16 lets it be measured
        // against the reference.
        Pcm ours = ToPcm16(target, conversion.output);
        EXPECT_LE(std::labs(Frames(ours) - Frames(reference)), c.blockFrames)
            << "ours " << Frames(ours) << " frames, ffmpeg " << Frames(reference);
        double snr = testing_support::SnrDb(reference, ours);
        // Lossy formats get the lower limit because two correct decoders may round differently.
        EXPECT_GT(snr, c.lossless ? 60.0 : 40.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmSourceFormat, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// Decoding into another rate and channel count in the same stream.
struct ResampledDecodeCase {
    const char* name;
    int rate;
    int channels;
    const char* make;
    WAVEFORMATEX target;
};

// Each case changes the rate, and the first the channel count as well, so decoder, mixer and
// resampler work in one stream.
const ResampledDecodeCase kResampledDecodes[] = {
    {"ima_adpcm_to_44100_mono", 22050, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a adpcm_ima_wav $OUT",
     PcmFormat(1, 44100, 16)},
    {"mp3_to_48000", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a libmp3lame -b:a 128k $OUT",
     PcmFormat(2, 48000, 16)},
    {"gsm610_to_22050", 8000, 1, "sox $IN -e gsm-full-rate $OUT", PcmFormat(1, 22050, 16)},
};

class AcmResampledDecode : public ::testing::TestWithParam<ResampledDecodeCase> {};

TEST_P(AcmResampledDecode, MatchesFfmpeg)
{
    const ResampledDecodeCase& c = GetParam();
    TempDir dir;
    Material m = Make(dir, c.rate, c.channels, c.make);
    // ffmpeg starts from the same compressed file, not from in.wav, so the codec's loss is in both
    // results and cancels out of the comparison.
    ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -v error -y -i " + Quote(dir / "out.wav") + " -ar " +
                                   std::to_string(c.target.nSamplesPerSec) + " -ac " + std::to_string(c.target.nChannels) +
                                   " -c:a pcm_s16le " + Quote(dir / "ref.wav")),
              0);
    Pcm reference;
    ASSERT_TRUE(testing_support::ReadWav(dir / "ref.wav", reference));
    Conversion conversion = Convert(m.file.Format(), &c.target, m.file.data);
    ASSERT_EQ(conversion.openResult, MMSYSERR_NOERROR);
    ASSERT_EQ(conversion.convertResult, MMSYSERR_NOERROR);
    Pcm ours = ToPcm16(c.target, conversion.output);
    // Rates that don't divide evenly leave a fraction of a frame at the end, which may be rounded
    // up or down.
    EXPECT_LE(std::labs(Frames(ours) - Frames(reference)), 1) << "ours " << Frames(ours) << ", ffmpeg " << Frames(reference);
    EXPECT_GT(testing_support::SnrDb(reference, ours), 60.0);
}

INSTANTIATE_TEST_SUITE_P(Decoders, AcmResampledDecode, ::testing::ValuesIn(kResampledDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- PCM to PCM against ffmpeg and sox ------------------------------------------

struct PcmCase {
    const char* name;
    int rate;
    int channels;
    WAVEFORMATEX target;
    const char* reference; // command line making ref.wav from in.wav
    bool exact;            // same bytes, else compared at 60 dB
};

// Cases that change the rate are compared by signal-to-noise ratio, since two resamplers use
// different filters. Those that keep the rate must match the tool's bytes exactly.
const PcmCase kPcmCases[] = {
    {"to_22050_mono_8bit", 44100, 2, PcmFormat(1, 22050, 8),
     "ffmpeg -nostdin -v error -y -i $IN -ar 22050 -ac 1 -c:a pcm_u8 $OUT", false},
    {"to_48000", 44100, 2, PcmFormat(2, 48000, 16), "ffmpeg -nostdin -v error -y -i $IN -ar 48000 $OUT", false},
    {"up_8000_to_44100", 8000, 1, PcmFormat(1, 44100, 16), "ffmpeg -nostdin -v error -y -i $IN -ar 44100 $OUT", false},
    {"mono_to_stereo", 22050, 1, PcmFormat(2, 22050, 16), "sox $IN -c 2 $OUT", true},
    {"stereo_to_mono", 44100, 2, PcmFormat(1, 44100, 16), "ffmpeg -nostdin -v error -y -i $IN -ac 1 $OUT", true},
    {"to_24bit", 44100, 2, PcmFormat(2, 44100, 24), "sox $IN -b 24 $OUT", true},
    {"to_32bit", 32000, 1, PcmFormat(1, 32000, 32), "sox $IN -b 32 $OUT", true},
    {"to_float", 44100, 2, PcmFormat(2, 44100, 32, WAVE_FORMAT_IEEE_FLOAT),
     "ffmpeg -nostdin -v error -y -i $IN -c:a pcm_f32le $OUT", true},
    {"6ch_to_stereo_44100", 48000, 6, PcmFormat(2, 44100, 16),
     "ffmpeg -nostdin -v error -y -i $IN -ac 2 -ar 44100 $OUT", false},
};

class AcmPcmConversion : public ::testing::TestWithParam<PcmCase> {};

TEST_P(AcmPcmConversion, MatchesTheTools)
{
    const PcmCase& c = GetParam();
    TempDir dir;
    // Here the command makes the reference, not the source: m.file is the tool's version of the
    // conversion that the stream performs on m.input.
    Material m = Make(dir, c.rate, c.channels, c.reference);
    WavFile& input = m.input;
    WavFile& reference = m.file;

    Conversion conversion = Convert(input.Format(), &c.target, input.data);
    ASSERT_EQ(conversion.openResult, MMSYSERR_NOERROR);
    ASSERT_EQ(conversion.convertResult, MMSYSERR_NOERROR);
    // Compares the data bytes alone, so the tool's header may differ, for instance by being
    // extensible.
    if (c.exact) {
        EXPECT_EQ(conversion.output, reference.data);
        return;
    }
    Pcm ours = ToPcm16(c.target, conversion.output);
    // The tool's bytes are read with the target's format, so each command in the table must write
    // the width and channels its target names.
    Pcm theirs = ToPcm16(c.target, reference.data);
    EXPECT_LE(std::labs(Frames(ours) - Frames(theirs)), 1);
    EXPECT_GT(testing_support::SnrDb(theirs, ours), 60.0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, AcmPcmConversion, ::testing::ValuesIn(kPcmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Channel counts without a standard layout are folded: input channel i
// feeds output i modulo the output count.
TEST(AcmPcm, FoldsChannelsWithoutAStandardLayout)
{
    // Each channel carries a constant of its own, 1000 for the first up to 10000 for the tenth, so
    // an output value tells which inputs were averaged into it.
    const int inChannels = 10;
    WAVEFORMATEX source = PcmFormat(inChannels, 8000, 16);
    WAVEFORMATEX target = PcmFormat(3, 8000, 16);
    std::vector<int16_t> frames;
    for (int f = 0; f < 800; ++f)
        for (int c = 0; c < inChannels; ++c)
            frames.push_back(static_cast<int16_t>(1000 * (c + 1)));
    std::vector<uint8_t> data(frames.size() * 2);
    std::memcpy(data.data(), frames.data(), data.size());
    Conversion conversion = Convert(&source, &target, data);
    ASSERT_EQ(conversion.openResult, MMSYSERR_NOERROR);
    // 800 frames of 3 channels at 2 bytes are 4800 bytes. The ASSERT also protects the copy below,
    // whose destination has exactly that size.
    ASSERT_EQ(conversion.output.size(), 800u * 3 * 2);
    std::vector<int16_t> out(800 * 3);
    std::memcpy(out.data(), conversion.output.data(), conversion.output.size());
    // Output 0 averages inputs 0, 3, 6, 9 (1000, 4000, 7000, 10000); 1 of 1, 4, 7; 2 of 2, 5, 8.
    EXPECT_NEAR(out[0], 5500, 1);
    // (2000 + 5000 + 8000) / 3 is 5000, and for the last output (3000 + 6000 + 9000) / 3 is 6000.
    // A tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(out[1], 5000, 1);
    EXPECT_NEAR(out[2], 6000, 1);
}

// ---- exact counts, chunking and output kept back ------------------------------------

struct ChunkCase {
    const char* name;
    int rate;
    int channels;
    const char* make;
    WAVEFORMATEX target;
};

// Covers a block codec, decoding with resampling, a codec with frames, plain resampling and float
// input, since each may hold back data in a different place.
const ChunkCase kChunkCases[] = {
    {"ima_adpcm", 22050, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a adpcm_ima_wav $OUT", PcmFormat(2, 22050, 16)},
    {"gsm610_to_44100", 8000, 1, "sox $IN -e gsm-full-rate $OUT", PcmFormat(2, 44100, 16)},
    {"mp3_to_24bit", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a libmp3lame -b:a 96k $OUT", PcmFormat(2, 44100, 24)},
    {"pcm_resampled", 44100, 2, "sox $IN $OUT", PcmFormat(1, 32000, 16)},
    {"float_to_8bit", 22050, 2, "sox $IN -e floating-point -b 32 $OUT", PcmFormat(2, 11025, 8)},
};

class AcmChunking : public ::testing::TestWithParam<ChunkCase> {};

// One call for everything, many small calls (sizes that split blocks and
// frames), and a destination too small for one block give the same bytes.
TEST_P(AcmChunking, GivesTheSameBytesHoweverCalled)
{
    const ChunkCase& c = GetParam();
    TempDir dir;
    Material m = Make(dir, c.rate, c.channels, c.make);
    const WAVEFORMATEX* source = m.file.Format();
    const WAVEFORMATEX& target = c.target;
    DWORD everything = static_cast<DWORD>(m.file.data.size());

    // With the whole data as the chunk, Convert makes a single call that has both START and END;
    // its output is the yardstick for the runs below.
    Conversion whole = Convert(source, &target, m.file.data, 10240, everything);
    ASSERT_EQ(whole.convertResult, MMSYSERR_NOERROR);
    // Keeps two empty or nearly empty results from passing as equal.
    ASSERT_GT(whole.output.size(), 1000u);
    EXPECT_EQ(whole.output.size() % target.nBlockAlign, 0u);
    // Both sizes are odd, so chunks end inside a sample frame: 333 is 83 frames of 4 bytes and one
    // byte more.
    for (DWORD chunk : {333u, 4097u}) {
        Conversion pieces = Convert(source, &target, m.file.data, 10240, chunk);
        ASSERT_EQ(pieces.convertResult, MMSYSERR_NOERROR);
        EXPECT_TRUE(pieces.output == whole.output) << "chunks of " << chunk << ": " << pieces.output.size()
                                                   << " bytes, in one call " << whole.output.size();
    }
    // 37 bytes is no whole number of frames either: 16-bit stereo fills 36 of them with 9 frames.
    // Nearly all the output therefore waits in the stream and comes through the drain loop.
    Conversion tight = Convert(source, &target, m.file.data, 10240, 0, 37);
    ASSERT_EQ(tight.convertResult, MMSYSERR_NOERROR);
    EXPECT_TRUE(tight.output == whole.output) << tight.output.size() << " bytes with a small destination, "
                                              << whole.output.size() << " otherwise";
}

INSTANTIATE_TEST_SUITE_P(Sources, AcmChunking, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds one stream for a test and closes it afterwards. A test that closes the stream itself must
// set the member back to null.
class AcmStream : public ::testing::Test {
protected:
    void Open(const WAVEFORMATEX& source, const WAVEFORMATEX& target)
    {
        ASSERT_EQ(acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(&source),
                                const_cast<WAVEFORMATEX*>(&target), nullptr, 0, 0, 0),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override
    {
        // A null stream passes, which covers a failed open and a test that has already closed it.
        EXPECT_TRUE(!stream || acmStreamClose(stream, 0) == MMSYSERR_NOERROR);
    }
    HACMSTREAM stream = nullptr;
};

// A block decoded into a destination that holds only part of it: the
// block is consumed, the rest of its output waits and comes first next time.
TEST_F(AcmStream, KeepsOutputThatDoesNotFit)
{
    TempDir dir;
    Material m = Make(dir, 22050, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a adpcm_ima_wav $OUT");
    const WAVEFORMATEX& source = *m.file.Format();
    WAVEFORMATEX target = PcmFormat(2, 22050, 16);
    Open(source, target);
    // One compressed block is the smallest piece the decoder can work on, so the source counts
    // below are measured in it.
    DWORD block = source.nBlockAlign;
    ASSERT_GE(m.file.data.size(), 3u * block);

    std::vector<uint8_t> dst(1000);
    DWORD srcUsed = 0, dstUsed = 0;
    // A block and a half: one whole block is consumed, the half block stays.
    ASSERT_EQ(ConvertOnce(stream, m.file.data.data(), block + block / 2, dst.data(), 1001, ACM_STREAMCONVERTF_START,
                          srcUsed, dstUsed),
              MMSYSERR_NOERROR);
    EXPECT_EQ(srcUsed, block);
    EXPECT_EQ(dstUsed, 1000u); // whole frames only
    std::vector<uint8_t> output(dst.begin(), dst.begin() + dstUsed);
    // While output waits, no source is taken.
    ASSERT_EQ(ConvertOnce(stream, m.file.data.data() + block, block, dst.data(), 1000, ACM_STREAMCONVERTF_BLOCKALIGN,
                          srcUsed, dstUsed),
              MMSYSERR_NOERROR);
    EXPECT_EQ(srcUsed, 0u);
    EXPECT_EQ(dstUsed, 1000u);
    output.insert(output.end(), dst.begin(), dst.begin() + dstUsed);
    // A megabyte holds the rest of one block many times over, so a single END call without source
    // is enough to collect it.
    std::vector<uint8_t> big(1 << 20);
    ASSERT_EQ(ConvertOnce(stream, nullptr, 0, big.data(), static_cast<DWORD>(big.size()), ACM_STREAMCONVERTF_END, srcUsed,
                          dstUsed),
              MMSYSERR_NOERROR);
    output.insert(output.end(), big.begin(), big.begin() + dstUsed);

    // The same block converted with room to spare.
    Conversion reference = Convert(&source, &target, std::vector<uint8_t>(m.file.data.begin(), m.file.data.begin() + block));
    // The output gathered in three calls must equal one uninterrupted conversion, with nothing
    // lost, repeated or reordered where the destination was full.
    EXPECT_EQ(output, reference.output);
    // The block's sample count is stored in the first two extra bytes, so they have to exist
    // before they are read.
    ASSERT_GE(source.cbSize, 2);
    const uint8_t* extra = m.file.format.data() + sizeof(WAVEFORMATEX);
    EXPECT_EQ(output.size(), (extra[0] | extra[1] << 8) * 4u) << "wSamplesPerBlock stereo frames";
}

// END drains the resampler: a last call with no source gives the tail, and
// the stream goes on working afterwards.
TEST_F(AcmStream, EndDrainsAndTheStreamCarriesOn)
{
    WAVEFORMATEX source = PcmFormat(1, 8000, 16);
    WAVEFORMATEX target = PcmFormat(1, 48000, 16);
    Open(source, target);
    // 800 samples at 8000 Hz are 100 ms; at six times the rate they must become 4800 samples, or
    // 9600 bytes, which dst holds easily.
    std::vector<int16_t> samples(800, 1000);
    std::vector<uint8_t> dst(1 << 16);
    DWORD srcUsed = 0, dstUsed = 0;
    ASSERT_EQ(ConvertOnce(stream, reinterpret_cast<uint8_t*>(samples.data()), 1600, dst.data(),
                          static_cast<DWORD>(dst.size()), ACM_STREAMCONVERTF_START, srcUsed, dstUsed),
              MMSYSERR_NOERROR);
    EXPECT_EQ(srcUsed, 1600u);
    DWORD before = dstUsed;
    // The source was consumed in full but its output is still incomplete: the resampler keeps a
    // tail until it gets more input or END.
    EXPECT_LT(before, 4800u * 2);
    ASSERT_EQ(ConvertOnce(stream, nullptr, 0, dst.data(), static_cast<DWORD>(dst.size()), ACM_STREAMCONVERTF_END, srcUsed,
                          dstUsed),
              MMSYSERR_NOERROR);
    // The two calls together give the exact length, so END adds what was held back and no padding.
    EXPECT_EQ((before + dstUsed) / 2, 4800u) << "100 ms at 48000 Hz";
    // The same source again, without START and with END at once. A full 4800 samples show that
    // nothing of the first run is left over and that the drained resampler accepts new input.
    ASSERT_EQ(ConvertOnce(stream, reinterpret_cast<uint8_t*>(samples.data()), 1600, dst.data(),
                          static_cast<DWORD>(dst.size()), ACM_STREAMCONVERTF_END, srcUsed, dstUsed),
              MMSYSERR_NOERROR);
    EXPECT_EQ(dstUsed / 2, 4800u);
}

// acmStreamSize: whole source blocks, at least one; and an upper bound that
// leaves nothing kept back.
TEST_F(AcmStream, SizesAreWholeBlocksAndBounds)
{
    WAVEFORMATEX ima{};
    ima.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    ima.nChannels = 2;
    ima.nSamplesPerSec = 22050;
    ima.nBlockAlign = 2048;
    ima.wBitsPerSample = 4;
    // The average rate follows from the block: 2048 bytes for 2041 frames at 22050 Hz give 22125
    // bytes a second.
    ima.nAvgBytesPerSec = 22050 * 2048 / 2041;
    // A stereo block starts with 4 header bytes per channel, which hold one sample each. The other
    // 2040 bytes are 4080 nibbles, or 2040 samples per channel, so 2041 in all.
    uint8_t extra[2] = {0xF9, 0x07}; // 2041 samples per block
    std::vector<uint8_t> record(sizeof ima + 2);
    ima.cbSize = 2;
    std::memcpy(record.data(), &ima, sizeof ima);
    std::memcpy(record.data() + sizeof ima, extra, 2);
    Open(*reinterpret_cast<WAVEFORMATEX*>(record.data()), PcmFormat(2, 22050, 16));

    DWORD bytes = 0;
    ASSERT_EQ(acmStreamSize(stream, 10240, &bytes, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes, 2048u); // 2560 frames: one block
    // 4 bytes per frame times 2041 frames times 5 is exactly five decoded blocks, so rounding down
    // must not lose one.
    ASSERT_EQ(acmStreamSize(stream, 4 * 2041 * 5, &bytes, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes, 5u * 2048);
    // Room for a single frame still gives a whole block, because a size of 0 would leave the
    // caller with nothing to feed.
    ASSERT_EQ(acmStreamSize(stream, 4, &bytes, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes, 2048u);
    ASSERT_EQ(acmStreamSize(stream, 3 * 2048, &bytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // Three blocks decode to 24492 bytes. The answer must cover them and stay below the 32656
    // bytes of four, so the margin is less than a block.
    EXPECT_GE(bytes, 3u * 2041 * 4);
    EXPECT_LT(bytes, 4u * 2041 * 4);
    // 7 is neither of the two directions, source or destination, that the call knows.
    EXPECT_EQ(acmStreamSize(stream, 4, &bytes, 7), MMSYSERR_INVALFLAG);

    WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    WAVEFORMATEX half = PcmFormat(1, 22050, 8);
    HACMSTREAM other = nullptr;
    ASSERT_EQ(acmStreamOpen(&other, nullptr, &pcm, &half, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamSize(other, 10240, &bytes, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes, 81920u); // 10240 frames at 22050 Hz are 20480 at 44100
    // The other way round, 20480 stereo frames become 10240 mono samples of one byte; up to 255
    // bytes more are allowed as a margin.
    ASSERT_EQ(acmStreamSize(other, 81920, &bytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_GE(bytes, 10240u);
    EXPECT_LT(bytes, 10240u + 256);
    // TearDown knows only the fixture's own stream, so this second one is closed here.
    EXPECT_EQ(acmStreamClose(other, 0), MMSYSERR_NOERROR);
}

// ---- what cannot be converted, and calls made wrongly --------------------------------

WAVEFORMATEX With(WAVEFORMATEX format, void (*change)(WAVEFORMATEX&))
{
    // format is the function's own copy, so the caller's record stays as it was. change is a plain
    // function pointer, so the lambdas passed in cannot capture anything.
    change(format);
    return format;
}

struct BadPair {
    const char* name;
    // Stored as bytes because some sources need extra data after the head; targets are plain
    // records.
    std::vector<uint8_t> source;
    WAVEFORMATEX target;
};

// Joins a head and its extra bytes. cbSize is set from the number of extra bytes, whatever the
// given format says, so the two always agree.
std::vector<uint8_t> Record(const WAVEFORMATEX& format, std::vector<uint8_t> extra = {})
{
    std::vector<uint8_t> bytes(sizeof format);
    WAVEFORMATEX head = format;
    head.cbSize = static_cast<WORD>(extra.size());
    std::memcpy(bytes.data(), &head, sizeof head);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

// Extra bytes of an extensible record: valid bits, channel mask, sub-format.
std::vector<uint8_t> Extensible(WORD validBits, DWORD mask, WORD subTag, uint8_t lastByte = 0x71)
{
    // Makes 22 extra bytes: 2 of valid bits, 4 of mask and 16 of sub-format, whose first two are
    // the tag that PlainFormat reads. Another lastByte makes the sub-format an unknown one.
    std::vector<uint8_t> extra = {static_cast<uint8_t>(validBits), static_cast<uint8_t>(validBits >> 8),
                                  static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                                  static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24),
                                  static_cast<uint8_t>(subTag), static_cast<uint8_t>(subTag >> 8), 0, 0,
                                  0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, lastByte};
    return extra;
}

std::vector<BadPair> BadPairs()
{
    // Serves as the good side of the pairs: a case changes one part of a pair, so a refusal can be
    // traced to that part.
    WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    WAVEFORMATEX ima{WAVE_FORMAT_IMA_ADPCM, 1, 22050, 11100, 512, 4, 0};
    WAVEFORMATEX extensible = With(pcm, [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_EXTENSIBLE; });
    return {
        {"unknown_tag", Record(With(pcm, [](WAVEFORMATEX& f) { f.wFormatTag = 0xABCD; })), pcm},
        {"target_without_channels", Record(pcm), With(pcm, [](WAVEFORMATEX& f) { f.nChannels = 0; })},
        {"target_without_rate", Record(pcm), With(pcm, [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; })},
        {"compressed_target", Record(pcm), ima},
        {"block_codec_without_block_align", Record(With(ima, [](WAVEFORMATEX& f) { f.nBlockAlign = 0; })), pcm},
        {"pcm_with_odd_block_align", Record(With(pcm, [](WAVEFORMATEX& f) { f.nBlockAlign = 3; })), pcm},
        {"pcm_without_channels", Record(With(pcm, [](WAVEFORMATEX& f) { f.nChannels = 0; })), pcm},
        {"pcm_without_bits", Record(With(pcm, [](WAVEFORMATEX& f) { f.wBitsPerSample = 0; })), pcm},
        {"float_of_16_bits", Record(With(pcm, [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; })), pcm},
        {"extensible_short", Record(extensible, std::vector<uint8_t>(10, 0)), pcm},
        {"extensible_unknown_guid", Record(extensible, Extensible(16, 3, 1, 0x72)), pcm},
        {"too_many_channels", Record(PcmFormat(65, 8000, 16)), pcm},
    };
}

TEST(AcmStreamOpen, RefusesPairsItCannotConvert)
{
    for (auto& c : BadPairs()) {
        SCOPED_TRACE(c.name);
        auto* source = reinterpret_cast<WAVEFORMATEX*>(c.source.data());
        // Starts as a non-null value, so the null check below proves that a failed open cleared
        // it.
        HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
        EXPECT_NE(acmStreamOpen(&stream, nullptr, source, &c.target, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(stream, nullptr);
        // A query opens nothing and needs no place for a handle, but it must refuse the same pairs
        // as a real open.
        EXPECT_NE(acmStreamOpen(nullptr, nullptr, source, &c.target, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
                  MMSYSERR_NOERROR);
    }
    // An extensible PCM record with a valid sub-format is fine.
    auto good = Record(With(PcmFormat(2, 44100, 16), [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_EXTENSIBLE; }),
                       Extensible(16, 3, 1));
    WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    // This record differs from the extensible_unknown_guid case in the last sub-format byte alone,
    // so that case is refused for its sub-format and nothing else.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, reinterpret_cast<WAVEFORMATEX*>(good.data()), &pcm, nullptr, 0, 0,
                            ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);
}

TEST_F(AcmStream, CallsMadeWronglyAreRefused)
{
    WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    WAVEFORMATEX mono = PcmFormat(1, 44100, 16);
    // Any non-null pointer will do, since passing a filter at all is what has to be refused.
    WAVEFILTER* filter = reinterpret_cast<WAVEFILTER*>(&pcm);
    HACMSTREAM none = nullptr;
    EXPECT_EQ(acmStreamOpen(&none, nullptr, &pcm, &mono, filter, 0, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmStreamOpen(&none, nullptr, &pcm, &mono, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmStreamOpen(&none, nullptr, nullptr, &mono, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    Open(pcm, mono);

    uint8_t src[400] = {}, dst[400];
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = src;
    header.cbSrcLength = sizeof src;
    header.pbDst = dst;
    header.cbDstLength = sizeof dst;
    // The zeroed header was never prepared, and both converting and unpreparing must notice that.
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(stream, &header, 0x1000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamConvert(reinterpret_cast<HACMSTREAM>(&header), &header, 0), MMSYSERR_INVALHANDLE);
    ASSERT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_START), MMSYSERR_NOERROR);
    // 400 bytes are 100 stereo frames of 4 bytes, which become 100 mono samples of 2 bytes.
    EXPECT_EQ(header.cbSrcLengthUsed, 400u);
    EXPECT_EQ(header.cbDstLengthUsed, 200u);
    EXPECT_TRUE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    // The header is spoiled after it was prepared, so the size has to be checked at each
    // conversion, not just once.
    header.cbStruct = 12;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALPARAM);
    header.cbStruct = ACMSTREAMHEADER_SIZE32;
    // A null source is refused because cbSrcLength still says 400; Convert passes null with a
    // length of 0 and succeeds.
    header.pbSrc = nullptr;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALPARAM);
    // The header is put back as it was prepared before it is released.
    header.pbSrc = src;
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);

    HACMSTREAM closed = stream;
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    // Keeps TearDown from closing the stream a second time; closed still holds the old handle for
    // the checks below.
    stream = nullptr;
    EXPECT_EQ(acmStreamClose(closed, 0), MMSYSERR_INVALHANDLE);
    DWORD size;
    EXPECT_EQ(acmStreamSize(closed, 100, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
}

// Garbage in place of compressed data: a result or silence, never a crash,
// never more output than the bound.
TEST(AcmCorruptData, IsSurvived)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    // The heads describe plausible formats, so the streams open and the noise reaches the
    // decoders. Two cases also get filler as their extra bytes: 0xFF for ADPCM and zeros for
    // MPEGLAYER3.
    std::vector<std::vector<uint8_t>> sources = {
        Record({WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 256, 4, 0}, {0xF9, 0x01}),
        Record({WAVE_FORMAT_ADPCM, 2, 22050, 22311, 1024, 4, 0}, std::vector<uint8_t>(32, 0xFF)),
        Record({WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 0}, {0x40, 0x01}),
        Record({WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 0}, std::vector<uint8_t>(12, 0)),
        Record({WAVE_FORMAT_MPEG, 2, 48000, 24000, 1, 0, 0}),
        Record({WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0}),
    };
    for (auto& record : sources) {
        auto* source = reinterpret_cast<WAVEFORMATEX*>(record.data());
        SCOPED_TRACE("tag " + std::to_string(source->wFormatTag));
        // Each decodes to 16-bit PCM of its own rate and channels; the garbage
        // must reach the decoder, so the stream has to open.
        WAVEFORMATEX pcm16 = PcmFormat(source->nChannels, source->nSamplesPerSec, 16);
        Conversion conversion = Convert(source, &pcm16, noise);
        // convertResult is left unchecked on purpose: a decoder may report an error for noise, as
        // long as what it did write passes the two checks below.
        ASSERT_EQ(conversion.openResult, MMSYSERR_NOERROR);
        // 1,280,000 bytes for 20000 bytes of noise, a generous bound that still catches output
        // running away.
        EXPECT_LT(conversion.output.size(), 20000u * 64);
        // Even after damaged data, the output must end on a whole frame.
        EXPECT_EQ(conversion.output.size() % pcm16.nBlockAlign, 0u);
    }
}

// ---- the PCM suggestion ------------------------------------------------------------------

struct SuggestCase {
    const char* name;
    std::vector<uint8_t> source;
    MMRESULT result;
    // Left empty where the suggestion is refused, since it is then not compared.
    WAVEFORMATEX expected;
};

// The expected records show the rule: rate and channels are kept, 8-bit PCM stays at 8 bits, and
// deeper, float and compressed sources become 16-bit PCM.
std::vector<SuggestCase> SuggestCases()
{
    WAVEFORMATEX mp3{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 0};
    WAVEFORMATEX ima{WAVE_FORMAT_IMA_ADPCM, 1, 22050, 11100, 512, 4, 0};
    WAVEFORMATEX pcm24x = With(PcmFormat(2, 96000, 24), [](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_EXTENSIBLE; });
    return {
        {"pcm8", Record(PcmFormat(1, 11025, 8)), MMSYSERR_NOERROR, PcmFormat(1, 11025, 8)},
        {"pcm16", Record(PcmFormat(2, 44100, 16)), MMSYSERR_NOERROR, PcmFormat(2, 44100, 16)},
        {"pcm24", Record(PcmFormat(2, 48000, 24)), MMSYSERR_NOERROR, PcmFormat(2, 48000, 16)},
        {"pcm32", Record(PcmFormat(1, 8000, 32)), MMSYSERR_NOERROR, PcmFormat(1, 8000, 16)},
        {"float", Record(PcmFormat(2, 44100, 32, WAVE_FORMAT_IEEE_FLOAT)), MMSYSERR_NOERROR, PcmFormat(2, 44100, 16)},
        {"extensible24", Record(pcm24x, Extensible(24, 3, 1)), MMSYSERR_NOERROR, PcmFormat(2, 96000, 16)},
        {"ima_adpcm", Record(ima, {0xF9, 0x03}), MMSYSERR_NOERROR, PcmFormat(1, 22050, 16)},
        {"mp3", Record(mp3, std::vector<uint8_t>(12, 0)), MMSYSERR_NOERROR, PcmFormat(2, 44100, 16)},
        {"unknown_tag", Record(With(mp3, [](WAVEFORMATEX& f) { f.wFormatTag = 0xABCD; })), ACMERR_NOTPOSSIBLE, {}},
        {"no_channels", Record(With(ima, [](WAVEFORMATEX& f) { f.nChannels = 0; })), ACMERR_NOTPOSSIBLE, {}},
    };
}

TEST(AcmFormatSuggest, CompletesAPcmRecord)
{
    for (auto& c : SuggestCases()) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        // A leftover value the suggestion has to clear: the expected records have a cbSize of 0,
        // and the comparison includes that field.
        pcm.cbSize = 99;
        MMRESULT result = acmFormatSuggest(nullptr, reinterpret_cast<WAVEFORMATEX*>(c.source.data()), &pcm, sizeof pcm,
                                           ACM_FORMATSUGGESTF_WFORMATTAG);
        EXPECT_EQ(result, c.result);
        // After a refusal the contents of pcm aren't looked at.
        if (result != MMSYSERR_NOERROR)
            continue;
        // Compares the whole record, so block alignment and byte rate must fit the suggested
        // channels, rate and depth too.
        EXPECT_EQ(std::memcmp(&pcm, &c.expected, sizeof pcm), 0)
            << pcm.nChannels << " ch " << pcm.nSamplesPerSec << " Hz " << pcm.wBitsPerSample << " bits, align "
            << pcm.nBlockAlign << ", " << pcm.nAvgBytesPerSec << " B/s, cbSize " << pcm.cbSize;
    }
}

TEST(AcmFormatSuggest, KeepsFixedFieldsAndRefusesOtherTags)
{
    WAVEFORMATEX source = PcmFormat(2, 44100, 16);
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    // Channels and depth are fixed by the flags below and must survive, while the rate isn't set
    // here and has to come from the source.
    pcm.nChannels = 1;
    pcm.wBitsPerSample = 8;
    ASSERT_EQ(acmFormatSuggest(nullptr, &source, &pcm, sizeof pcm,
                               ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                   ACM_FORMATSUGGESTF_WBITSPERSAMPLE),
              MMSYSERR_NOERROR);
    // The block alignment and byte rate follow the fixed fields, not the source: one 8-bit channel
    // at 44100 Hz gives 1 byte a frame and 44100 bytes a second.
    WAVEFORMATEX expected = PcmFormat(1, 44100, 8);
    EXPECT_EQ(std::memcmp(&pcm, &expected, sizeof pcm), 0);

    WAVEFORMATEX adpcm{};
    adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
    // Suggestions are made for PCM targets; asking for a compressed tag is answered as not
    // possible, not as a wrong call.
    EXPECT_EQ(acmFormatSuggest(nullptr, &source, &adpcm, sizeof adpcm, ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
    // A destination size of 8 is too small for the record, so the call must refuse it instead of
    // filling in part of it.
    EXPECT_EQ(acmFormatSuggest(nullptr, &source, &pcm, 8, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmFormatSuggest(nullptr, &source, &pcm, sizeof pcm, 0x100), MMSYSERR_INVALFLAG);
}

} // namespace
