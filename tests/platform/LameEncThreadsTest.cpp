// lame_enc.so's threaded streams (dwThreads of 2 or more), through the
// exported entry points. What they write is read back by mpg123 and ffmpeg
// and held against the single encoder's stream of the same record: the same
// bytes for any thread count, the same frame count and gapless fields, the
// same quality overall and where the encoders' runs meet.
#include <gtest/gtest.h>

#include "LameEncLibrary.h"
#include "common/ByteOrder.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using namespace lame_enc_test;

// The threaded stream's segment length in frames; seams fall within a few
// frames of each multiple of it.
constexpr int kSegmentFrames = 192;

// White noise as sox makes it (repeatably, -R): where two encoders meet in
// it, the next one often points further back into the bit reservoir than
// the bytes the previous one left free and its frames leave no room to move
// its main data up, so the previous encoder must go on.
std::vector<int16_t> Noise(const std::string& path, int channels, int frames)
{
    const std::string command = "sox -R -n -r 44100 -c " + std::to_string(channels) + " -b 16 " + Quote(path) +
                                " synth " + std::to_string(frames / 44100 + 2) + " whitenoise vol 0.8";
    Pcm noise;
    if (Run(command) != 0 || !ReadWav(path, noise) || noise.samples.size() < static_cast<size_t>(channels) * frames)
        return {};
    noise.samples.resize(static_cast<size_t>(channels) * frames);
    return noise.samples;
}

// A quieter bed of noise of our own, for material that is not all noise.
std::vector<int16_t> Hiss(int channels, int frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(channels) * frames);
    uint32_t state = 12345;
    for (int16_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>((static_cast<int32_t>(state >> 16) - 32768) / 12);
    }
    return samples;
}

// Something like music to the encoder: the test sweep over a bed of quiet
// noise, so that frames differ in the bits they need.
std::vector<int16_t> Music(int rate, int channels, int frames)
{
    std::vector<int16_t> samples = TestSignal(rate, channels, frames);
    std::vector<int16_t> hiss = Hiss(channels, frames);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(samples[i] * 3 / 5 + hiss[i]);
    return samples;
}

uint32_t Big32(const std::vector<uint8_t>& bytes, size_t at) { return byte_order::Be32(&bytes[at]); }

// The LAME tag's CRC-16 (polynomial 0xA001, bit by bit).
uint16_t LameCrc(const uint8_t* bytes, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Whether every frame that carries a CRC holds it.
bool FrameCrcsHold(const std::vector<uint8_t>& file, const std::vector<Frame>& frames)
{
    for (const Frame& frame : frames) {
        const uint8_t* head = file.data() + frame.offset;
        const size_t side = frame.version == 1 ? (frame.mode == 3 ? 17 : 32) : (frame.mode == 3 ? 9 : 17);
        if (frame.crc && FrameCrc(head, side) != ((head[4] << 8) | head[5]))
            return false;
    }
    return true;
}

// What the Xing/Info frame with its LAME tag says, and whether its CRCs
// hold for the file.
struct TagFields {
    bool found = false;
    uint32_t frames = 0, bytes = 0;
    unsigned delay = 0, padding = 0;
    uint32_t musicLength = 0;
    bool musicCrcHolds = false, tagCrcHolds = false;
};

TagFields ReadTag(const std::vector<uint8_t>& file, const Frame& first)
{
    TagFields tag;
    size_t xing = FindInFirstFrame(file, first, "Xing");
    if (xing == std::string::npos)
        xing = FindInFirstFrame(file, first, "Info");
    if (xing == std::string::npos || Big32(file, xing + 4) != 15) // frames, bytes, TOC and quality
        return tag;
    const size_t lame = xing + 120;
    if (lame + 36 > first.offset + first.length || std::string(file.begin() + lame, file.begin() + lame + 4) != "LAME")
        return tag;
    tag.found = true;
    tag.frames = Big32(file, xing + 8);
    tag.bytes = Big32(file, xing + 12);
    tag.delay = (file[lame + 21] << 4) | (file[lame + 22] >> 4);
    tag.padding = ((file[lame + 22] & 15) << 8) | file[lame + 23];
    tag.musicLength = Big32(file, lame + 28);
    const size_t music = first.offset + first.length;
    tag.musicCrcHolds = LameCrc(file.data() + music, file.size() - music) == ((file[lame + 32] << 8) | file[lame + 33]);
    tag.tagCrcHolds = LameCrc(file.data() + first.offset, lame + 34 - first.offset) ==
                      ((file[lame + 34] << 8) | file[lame + 35]);
    return tag;
}

// Error energy of `decoded` against `source` over sample frames [from, to).
double ErrorEnergy(const Pcm& source, const Pcm& decoded, size_t from, size_t to)
{
    const size_t channels = static_cast<size_t>(source.channels);
    to = std::min({to, source.samples.size() / channels, decoded.samples.size() / channels});
    double energy = 0;
    for (size_t i = from * channels; i < to * channels; ++i) {
        double error = static_cast<double>(decoded.samples[i]) - source.samples[i];
        energy += error * error;
    }
    return energy;
}

// The decoders' complaints about a file, mpg123's and ffmpeg's warnings,
// without the addresses and the path in them. ffmpeg remarks on files too
// short to be sure of and on lengths estimated without a tag frame, so a
// stream is held against what they say of the single encoder's.
std::string Complaints(const std::string& path)
{
    std::string said, more;
    Run("mpg123 -q -t " + Quote(path) + " 2>&1", &said);
    Run("ffmpeg -nostdin -v warning -i " + Quote(path) + " -f null - 2>&1", &more);
    std::string text = said + more;
    for (size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "FILE");
    for (size_t at = 0; (at = text.find("0x", at)) != std::string::npos;) {
        size_t end = at + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        text.replace(at, end - at, "ADDRESS");
    }
    return text;
}

struct ThreadedCase {
    const char* name;
    BE_CONFIG config;
    bool noise; // white noise instead of the sweep
};

BE_CONFIG WithTag(BE_CONFIG config)
{
    config.bWriteVBRHeader = TRUE;
    return config;
}

BE_CONFIG WithCrc(BE_CONFIG config)
{
    config.bCRC = TRUE;
    return config;
}

const ThreadedCase kThreaded[] = {
    {"JointStereo128", WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128)), false},
    {"JointStereo128WithCrc", WithCrc(WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128))), false},
    {"Vbr4", VbrConfig(44100, BE_MP3_MODE_JSTEREO, 4, 96, 256), false},
    // Seams that move main data up rewrite main_data_begin, and the CRC.
    {"Vbr4WithCrc", WithCrc(VbrConfig(44100, BE_MP3_MODE_JSTEREO, 4, 96, 256)), false},
    {"Stereo320", WithTag(CbrConfig(48000, BE_MP3_MODE_STEREO, 320)), false},
    // 576-sample frames; every frame with its CRC, which covers the side
    // information the seams leave as it was.
    {"Mono64At22050WithCrc", WithCrc(WithTag(CbrConfig(22050, BE_MP3_MODE_MONO, 64))), false},
    {"Mono16At8000", WithTag(CbrConfig(8000, BE_MP3_MODE_MONO, 16)), false},
    {"NoiseAt64", WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 64)), true},
    // Frames too short for the tag frame: no tag, as from the single encoder.
    {"TooShortForTheTag", WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 32)), false},
};

void PrintTo(const ThreadedCase& c, std::ostream* out) { *out << c.name; }

class LameEncThreaded : public LameEncLibrary, public ::testing::WithParamInterface<ThreadedCase> {};

TEST_P(LameEncThreaded, MatchesTheSingleEncoderAndDoesNotDependOnTheThreadCount)
{
    const ThreadedCase& c = GetParam();
    const int rate = static_cast<int>(c.config.dwSampleRate);
    const int channels = c.config.nMode == BE_MP3_MODE_MONO ? 1 : 2;
    const int frames = rate * 12; // several segments at every rate
    std::vector<int16_t> samples = c.noise ? Noise(dir / "noise.wav", channels, frames) : Music(rate, channels, frames);
    ASSERT_FALSE(samples.empty());
    Pcm source;
    source.rate = rate;
    source.channels = channels;
    source.bits = 16;
    source.samples = samples;

    BE_CONFIG single = c.config;
    BE_CONFIG two = c.config, five = c.config;
    two.dwThreads = 2;
    five.dwThreads = 5;
    ASSERT_EQ(Encode(single, samples, dir / "single.mp3"), BE_ERR_SUCCESS);
    ASSERT_EQ(Encode(two, samples, dir / "two.mp3"), BE_ERR_SUCCESS);
    ASSERT_EQ(Encode(five, samples, dir / "five.mp3"), BE_ERR_SUCCESS);
    auto ours = ReadFile(dir / "two.mp3");
    ASSERT_TRUE(ours == ReadFile(dir / "five.mp3"));
    auto reference = ReadFile(dir / "single.mp3");
    EXPECT_FALSE(ours == reference); // the streams are joined, not one encoder's

    std::vector<Frame> ourFrames, referenceFrames;
    ASSERT_TRUE(ReadFrames(ours, ourFrames));
    ASSERT_TRUE(ReadFrames(reference, referenceFrames));
    EXPECT_EQ(ourFrames.size(), referenceFrames.size());
    EXPECT_EQ(Complaints(dir / "two.mp3"), Complaints(dir / "single.mp3"));
    EXPECT_TRUE(FrameCrcsHold(ours, ourFrames));

    TagFields tag = ReadTag(ours, ourFrames[0]);
    TagFields referenceTag = ReadTag(reference, referenceFrames[0]);
    EXPECT_EQ(tag.found, referenceTag.found);
    if (tag.found) {
        const int frameSamples = ourFrames[0].version == 1 ? 1152 : 576;
        EXPECT_EQ(tag.frames, ourFrames.size() - 1);
        EXPECT_EQ(tag.bytes, ours.size());
        EXPECT_EQ(tag.musicLength, ours.size());
        EXPECT_EQ(tag.delay, referenceTag.delay);
        EXPECT_EQ(tag.padding, referenceTag.padding);
        EXPECT_EQ(tag.padding, static_cast<unsigned>(tag.frames * frameSamples - tag.delay - frames));
        EXPECT_TRUE(tag.musicCrcHolds);
        EXPECT_TRUE(tag.tagCrcHolds);
    }

    // ffmpeg removes the delay and padding the tag records, so the decoded
    // audio lines up with the source sample for sample.
    Pcm decoded, referenceDecoded;
    ASSERT_TRUE(DecodeWithFfmpeg(dir / "two.mp3", decoded));
    ASSERT_TRUE(DecodeWithFfmpeg(dir / "single.mp3", referenceDecoded));
    if (tag.found) {
        EXPECT_EQ(decoded.samples.size(), samples.size());
    }
    const int lag = tag.found ? 0 : 1200;
    double snr = SnrDb(source, decoded, lag), referenceSnr = SnrDb(source, referenceDecoded, lag);
    EXPECT_GT(snr, referenceSnr - 0.3) << "single encoder " << referenceSnr << " dB";

    if (!tag.found)
        return; // the seams' spots need the delay removed
    // Around each seam (it falls in the frames an encoder overlaps with the
    // next) the error is no larger than the single encoder's there: measured
    // 1.000 to 1.002 of it. Encoders that start only 6 frames before their
    // segment give 1.006 to 1.02 here (and 1.12 on a minute of music).
    const size_t frameSamples = ourFrames[0].version == 1 ? 1152 : 576;
    double atSeams = 0, referenceAtSeams = 0;
    for (size_t seam = kSegmentFrames; seam + 16 < ourFrames.size(); seam += kSegmentFrames) {
        atSeams += ErrorEnergy(source, decoded, (seam - 24) * frameSamples, (seam + 16) * frameSamples);
        referenceAtSeams += ErrorEnergy(source, referenceDecoded, (seam - 24) * frameSamples, (seam + 16) * frameSamples);
    }
    ASSERT_GT(referenceAtSeams, 0);
    EXPECT_LT(atSeams / referenceAtSeams, 1.006);
}

INSTANTIATE_TEST_SUITE_P(Streams, LameEncThreaded, ::testing::ValuesIn(kThreaded),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LameEncLibrary, ThreadedStreamsOfAnyLengthHaveTheSingleEncodersFrames)
{
    // Around the segment boundaries: nothing, a sample, a frame either side
    // of one, a segment, a segment and its overlap.
    const size_t frame = 1152, segment = kSegmentFrames * frame;
    const size_t lengths[] = {0,
                              1,
                              frame - 1,
                              frame,
                              frame + 1,
                              segment,
                              segment + 1,
                              segment + 2 * frame,
                              segment + 4 * frame,
                              2 * segment + 5 * frame};
    // Noise at 128 kbit/s finds no seam that fits, so the previous encoder goes
    // on, also into the last segment.
    struct Material {
        const char* name;
        std::vector<int16_t> samples;
        DWORD kbps;
    };
    const int longest = static_cast<int>(lengths[std::size(lengths) - 1]);
    const Material materials[] = {{"sweep", TestSignal(44100, 2, longest), 128},
                                  {"noise", Noise(dir / "noise.wav", 2, longest), 128}};
    ASSERT_FALSE(materials[1].samples.empty());
    for (size_t step = 0; step < 2 * std::size(lengths); ++step) {
        const Material& material = materials[step / std::size(lengths)];
        const size_t length = lengths[step % std::size(lengths)];
        SCOPED_TRACE(std::string(material.name) + ", " + std::to_string(length) + " sample frames");
        BE_CONFIG config = WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, material.kbps));
        std::vector<int16_t> samples(material.samples.begin(), material.samples.begin() + static_cast<long>(2 * length));
        BE_CONFIG threaded = config;
        threaded.dwThreads = 3;
        ASSERT_EQ(Encode(config, samples, dir / "single.mp3"), BE_ERR_SUCCESS);
        ASSERT_EQ(Encode(threaded, samples, dir / "threaded.mp3"), BE_ERR_SUCCESS);
        auto ours = ReadFile(dir / "threaded.mp3"), reference = ReadFile(dir / "single.mp3");
        std::vector<Frame> ourFrames, referenceFrames;
        ASSERT_TRUE(ReadFrames(ours, ourFrames));
        ASSERT_TRUE(ReadFrames(reference, referenceFrames));
        EXPECT_EQ(ourFrames.size(), referenceFrames.size());
        TagFields tag = ReadTag(ours, ourFrames[0]), referenceTag = ReadTag(reference, referenceFrames[0]);
        EXPECT_TRUE(tag.found && tag.tagCrcHolds && tag.musicCrcHolds);
        EXPECT_EQ(tag.padding, referenceTag.padding);
        EXPECT_EQ(Complaints(dir / "threaded.mp3"), Complaints(dir / "single.mp3"));
        if (length > 0) {
            Pcm decoded;
            ASSERT_TRUE(DecodeWithFfmpeg(dir / "threaded.mp3", decoded));
            EXPECT_EQ(decoded.samples.size(), samples.size());
        }
    }
}

TEST_F(LameEncLibrary, ThreadedStreamThatResamplesIsTheSingleEncoders)
{
    // Segments start at frame boundaries of the input, which a resampling
    // encoder does not keep: that stream runs on one encoder.
    std::vector<int16_t> samples = TestSignal(44100, 2, 44100 * 8);
    BE_CONFIG config = WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 96));
    config.dwReSampleRate = 32000;
    BE_CONFIG threaded = config;
    threaded.dwThreads = 4;
    ASSERT_EQ(Encode(config, samples, dir / "single.mp3"), BE_ERR_SUCCESS);
    ASSERT_EQ(Encode(threaded, samples, dir / "threaded.mp3"), BE_ERR_SUCCESS);
    EXPECT_TRUE(ReadFile(dir / "single.mp3") == ReadFile(dir / "threaded.mp3"));
}

TEST_F(LameEncLibrary, ThreadedStreamClosedUnflushedStopsItsWorkers)
{
    // Closed while the workers still encode: the close waits for them and
    // leaves no tag frame behind.
    BE_CONFIG config = WithTag(CbrConfig(44100, BE_MP3_MODE_JSTEREO, 128));
    config.dwThreads = 8;
    std::vector<int16_t> samples = Music(44100, 2, 44100 * 10);
    for (size_t fed : {size_t{0}, samples.size() / 3, samples.size()}) {
        SCOPED_TRACE(std::to_string(fed) + " samples fed");
        Writer writer;
        ASSERT_EQ(Start(config, writer), BE_ERR_SUCCESS);
        std::vector<int16_t> part(samples.begin(), samples.begin() + static_cast<long>(fed));
        ASSERT_EQ(FeedAll(writer, part), BE_ERR_SUCCESS);
        EXPECT_EQ(beCloseStream(writer.stream), BE_ERR_SUCCESS);
        EXPECT_EQ(beWriteVBRHeader((dir / "none.mp3").c_str()), BE_ERR_VBR_HEADER);
    }
}

} // namespace
