// Ogg Vorbis in and out through the exported API, checked by independent
// tools: what oggenc and ffmpeg write decoded to WAV against oggdec and
// ffmpeg's own Vorbis decoder; WAV to Ogg Vorbis read back by ogginfo and
// oggdec; a cancelled conversion; settings the encoder refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

struct OggJob {
    uint16_t channels = 2;
    uint32_t rate = 44100;
    int32_t bitrate = 0;     // bits per second; 0: quality mode
    uint32_t quality = 0;    // the quality digit of quality mode
};

int32_t Convert(const std::string& source, const std::string& destination, uint16_t kind, uint32_t rate,
                uint16_t channels, const OggJob& ogg = {}, uint32_t flags = 0)
{
    auto src = ts::Utf16(source);
    auto dst = ts::Utf16(destination);
    ConvertJob job{};
    job.sourcePath = src.c_str();
    job.destinationPath = dst.c_str();
    job.outputFormat.wFormatTag = kind;
    job.outputFormat.nChannels = channels;
    job.outputFormat.nSamplesPerSec = rate;
    job.outputFormat.wBitsPerSample = 16;
    if (kind == SONOMILL_OUTPUT_OGG) {
        job.outputFormat.nAvgBytesPerSec = ogg.quality;
        job.bitrate = ogg.bitrate;
    }
    job.flags = flags;
    return ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str());
}

// ffmpeg's own Vorbis decoder (not libvorbis), in float, made 16-bit the way
// the library does it: x 32767, truncated, clamped.
ts::Pcm FfmpegFloatDecode(const std::string& path, int rate, int channels, const ts::TempDir& dir)
{
    std::string raw = dir / "ffmpeg.f32";
    EXPECT_EQ(ts::Run("ffmpeg -nostdin -v error -i " + ts::Quote(path) + " -f f32le -c:a pcm_f32le " + ts::Quote(raw)),
              0);
    auto bytes = ts::ReadFile(raw);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    ts::Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.bits = 16;
    for (float value : values)
        pcm.samples.push_back(static_cast<int16_t>(std::clamp(value * 32767.0f, -32768.0f, 32767.0f)));
    return pcm;
}

// Header type flags of the file's pages, in order; fails unless the file is
// a sequence of whole pages.
std::vector<uint8_t> PageFlags(const std::string& path)
{
    bool whole = false;
    auto flags = ts::OggPageFlags(ts::ReadFile(path), &whole);
    EXPECT_TRUE(whole) << path << " is a sequence of whole pages";
    return flags;
}

std::string OggInfo(const std::string& path, int& status)
{
    std::string out;
    status = ts::Run("ogginfo " + ts::Quote(path) + " 2>&1", &out);
    return out;
}

std::string Line(const std::string& text, const std::string& start)
{
    size_t at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

struct DecodeCase {
    const char* file;
    const char* reference; // what oggdec and ffmpeg decode for the comparison
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.file; }

class OggToWav : public testing::TestWithParam<DecodeCase> {};

// oggdec scales by 32768 and rounds where the library scales by 32767 and
// truncates: up to 1 LSB on about half the samples (some 78 dB SNR here).
// So against oggdec: the same length within one Vorbis block and every
// sample within 2 LSB; against ffmpeg's float decode made 16-bit the
// library's way: an SNR above 90 dB once aligned.
TEST_P(OggToWav, MatchesOggdecAndFfmpeg)
{
    ts::TempDir dir;
    std::string reference = ts::FixturePath(GetParam().reference);
    ts::Pcm oggdec;
    ASSERT_TRUE(ts::DecodeWithOggdec(reference, oggdec));
    ASSERT_FALSE(oggdec.samples.empty());

    std::string out = dir / "out.wav";
    ASSERT_EQ(Convert(ts::FixturePath(GetParam().file), out, SONOMILL_OUTPUT_WAV, static_cast<uint32_t>(oggdec.rate),
                      static_cast<uint16_t>(oggdec.channels)),
              0)
        << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(out, ours));
    EXPECT_EQ(ours.rate, oggdec.rate);
    ASSERT_EQ(ours.channels, oggdec.channels);
    long frames = static_cast<long>(ours.samples.size()) / ours.channels;
    EXPECT_NEAR(frames, static_cast<long>(oggdec.samples.size()) / oggdec.channels, 2048);
    size_t common = std::min(ours.samples.size(), oggdec.samples.size());
    int worst = 0;
    for (size_t i = 0; i < common; ++i)
        worst = std::max(worst, std::abs(ours.samples[i] - oggdec.samples[i]));
    EXPECT_LE(worst, 2);

    ts::Pcm ffmpeg = FfmpegFloatDecode(reference, ours.rate, ours.channels, dir);
    EXPECT_NEAR(frames, static_cast<long>(ffmpeg.samples.size()) / ours.channels, 2048);
    EXPECT_GT(ts::SnrDb(ffmpeg, ours, 32), 90.0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OggToWav,
    testing::Values(DecodeCase{"ogg/oggenc_mono_q3_22050.ogg", "ogg/oggenc_mono_q3_22050.ogg"},
                    DecodeCase{"ogg/oggenc_stereo_q5_44100.ogg", "ogg/oggenc_stereo_q5_44100.ogg"},
                    DecodeCase{"ogg/oggenc_stereo_b128_44100.ogg", "ogg/oggenc_stereo_b128_44100.ogg"},
                    DecodeCase{"ogg/ffmpeg_mono_b64_48000.ogg", "ogg/ffmpeg_mono_b64_48000.ogg"},
                    DecodeCase{"ogg/ffmpeg_stereo_q4_48000.ogg", "ogg/ffmpeg_stereo_q4_48000.ogg"},
                    // Pages far smaller than the 4096-byte blocks read.
                    DecodeCase{"ogg/ffmpeg_small_pages.ogg", "ogg/ffmpeg_small_pages.ogg"},
                    // Two streams: only the first is decoded.
                    DecodeCase{"ogg/chained.ogg", "ogg/oggenc_mono_q3_22050.ogg"}));

TEST(OggConversion, KeepsA96kHzRate)
{
    ts::TempDir dir;
    std::string wav = dir / "in.wav";
    std::string ogg = dir / "in.ogg";
    auto samples = ts::TestSignal(96000, 2, 48000);
    ts::WriteWav16(wav, 96000, 2, samples);
    ASSERT_EQ(ts::Run("oggenc -Q -q 4 -o " + ts::Quote(ogg) + " " + ts::Quote(wav)), 0);
    ASSERT_EQ(Convert(ogg, dir / "out.wav", SONOMILL_OUTPUT_WAV, 96000, 2), 0) << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(dir / "out.wav", ours));
    EXPECT_EQ(ours.rate, 96000);
    EXPECT_EQ(ours.samples.size(), samples.size());
}

TEST(OggConversion, FailsOnFilesItCannotDecode)
{
    const char* cases[] = {"ogg/ends_in_headers.ogg", "ogg/id3v2_prefixed.ogg"};
    ts::TempDir dir; // one per process: GIO reads the Trash's place once
    size_t recycled = 0;
    for (const char* file : cases) {
        SCOPED_TRACE(file);
        std::string out = dir / (std::string(std::filesystem::path(file).stem()) + ".wav");
        EXPECT_EQ(Convert(ts::FixturePath(file), out, SONOMILL_OUTPUT_WAV, 44100, 2), -1);
        EXPECT_NE(std::string(GetLastErrorText()).find("Ogg Vorbis decoder"), std::string::npos);
        EXPECT_FALSE(ts::FileExists(out));
        EXPECT_EQ(dir.Trash().size(), ++recycled); // the temporary file
    }
}

// Ogg files as they are found: system sounds (when their packages are
// installed) and files made here with the damage real files carry, each
// converted through the exported API. Decoded: rate, channels and content
// of oggdec's decoding, the length within a Vorbis block (2048 frames) per
// hole; GetSourceInfo's duration the decoded length (within 1 ms) and its
// bitrate ogginfo's average (within 0.1 %).
struct RealCase {
    const char* name;
    std::string source;                         // an installed file, or "" for `fixture` damaged
    std::function<Bytes(const Bytes&)> damage; // applied to the fixture's bytes
    int holes;                                  // pages lost, so frames oggdec may differ by
    size_t junk = 0; // bytes between pages, counted in the span of the audio pages but not by ogginfo
    const char* fixture = nullptr; // null: a file of three large pages made at test time
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

Bytes Junk(size_t length)
{
    Bytes junk(length);
    for (size_t i = 0; i < length; ++i)
        junk[i] = static_cast<uint8_t>(i * 37 + 11);
    return junk;
}

size_t PageAtOrAfter(const Bytes& bytes, size_t from)
{
    while (from + 4 <= bytes.size() && std::memcmp(&bytes[from], "OggS", 4) != 0)
        ++from;
    return from;
}

Bytes Inserted(const Bytes& bytes, size_t at, const Bytes& what)
{
    Bytes out = bytes;
    out.insert(out.begin() + static_cast<long>(at), what.begin(), what.end());
    return out;
}

Bytes Cut(const Bytes& bytes, size_t at, size_t count)
{
    Bytes out = bytes;
    out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + count));
    return out;
}

Bytes Id3v1Tag()
{
    Bytes tag(128, ' ');
    std::copy_n("TAG", 3, tag.begin());
    return tag;
}

// An APEv2 tag of `bytes` (header, items, footer) as taggers append it.
Bytes ApeTag(size_t bytes)
{
    Bytes tag(bytes, 'a');
    std::copy_n("APETAGEX", 8, tag.begin());
    std::copy_n("APETAGEX", 8, tag.end() - 32);
    return tag;
}

std::vector<RealCase> RealCases()
{
    const std::string sounds = "/usr/share/sounds/";
    std::vector<RealCase> cases = {
        {"freedesktop_bell", sounds + "freedesktop/stereo/bell.oga", nullptr, 0},
        {"freedesktop_complete", sounds + "freedesktop/stereo/complete.oga", nullptr, 0},
        {"freedesktop_alarm_clock_elapsed", sounds + "freedesktop/stereo/alarm-clock-elapsed.oga", nullptr, 0},
        {"Yaru_desktop_login", sounds + "Yaru/stereo/desktop-login.oga", nullptr, 0},
        {"Yaru_battery_low", sounds + "Yaru/stereo/battery-low.oga", nullptr, 0},
        {"Oxygen_Sys_Log_In_Long", sounds + "Oxygen-Sys-Log-In-Long.ogg", nullptr, 0},
        {"Oxygen_Window_Close", sounds + "Oxygen-Window-Close.ogg", nullptr, 0},
    };
    auto damaged = [&](const char* name, std::function<Bytes(const Bytes&)> damage, int holes, size_t junk = 0,
                       const char* fixture = nullptr) {
        cases.push_back({name, "", std::move(damage), holes, junk, fixture});
    };
    damaged("undamaged", [](const Bytes& b) { return b; }, 0);
    damaged("junk_between_pages", [](const Bytes& b) { return Inserted(b, PageAtOrAfter(b, 20000), Junk(3000)); }, 0,
            3000);
    damaged("garbage_behind", [](const Bytes& b) { return ts::Concat({b, Junk(5000)}); }, 0);
    damaged("id3v1_behind", [](const Bytes& b) { return ts::Concat({b, Id3v1Tag()}); }, 0);
    damaged("zeros_20k_behind", [](const Bytes& b) { return ts::Concat({b, Bytes(20000, 0)}); }, 0);
    damaged("ape_tag_100k_and_id3v1_behind",
            [](const Bytes& b) { return ts::Concat({b, ApeTag(100000), Id3v1Tag()}); }, 0);
    // Holes in a file of pages of some 4 KB, as oggenc writes them.
    const char* managed = "ogg/oggenc_stereo_b128_44100.ogg";
    damaged("junk_between_small_pages",
            [](const Bytes& b) { return Inserted(b, PageAtOrAfter(b, 12000), Junk(700)); }, 0, 700, managed);
    damaged("page_cut_out", [](const Bytes& b) { return Cut(b, PageAtOrAfter(b, 12000), 2000); }, 1, 0, managed);
    damaged("cut_out_twice_and_id3v1",
            [](const Bytes& b) {
                Bytes once = Cut(b, PageAtOrAfter(b, 20000) + 100, 500);
                return ts::Concat({Cut(once, PageAtOrAfter(once, 9000), 1500), Id3v1Tag()});
            },
            2, 0, managed);
    damaged("large_page_cut_out", [](const Bytes& b) { return Cut(b, PageAtOrAfter(b, 20000), 2000); }, 1);
    return cases;
}

class RealOgg : public testing::TestWithParam<RealCase> {};

// ffmpeg's libvorbis with 10 s pages at a high quality: 2.5 s of noise make
// three pages of up to 58 KB, the last one starting 18 KB before the end.
std::string LargePagesFile(const ts::TempDir& dir)
{
    std::string wav = dir / "noise.wav";
    std::string ogg = dir / "large_pages.ogg";
    EXPECT_EQ(ts::Run("sox -n -r 48000 -c 2 -b 16 " + ts::Quote(wav) + " synth 2.5 whitenoise vol 0.5"), 0);
    EXPECT_EQ(ts::Run("ffmpeg -nostdin -v error -y -i " + ts::Quote(wav) +
                      " -c:a libvorbis -q:a 10 -page_duration 10000000 " + ts::Quote(ogg)),
              0);
    return ogg;
}

TEST_P(RealOgg, DecodesAsOggdecAndProbesAsOgginfo)
{
    const RealCase& c = GetParam();
    ts::TempDir dir;
    std::string source = dir / "source.ogg"; // .oga is not a source extension
    if (!c.source.empty()) {
        if (!ts::FileExists(c.source))
            GTEST_SKIP() << c.source << " is not installed";
        ts::WriteFile(source, ts::ReadFile(c.source));
    } else {
        ts::WriteFile(source, c.damage(ts::ReadFile(c.fixture ? ts::FixturePath(c.fixture) : LargePagesFile(dir))));
    }

    SonomillSourceInfo info{};
    ASSERT_EQ(GetSourceInfo(ts::Utf16(source).c_str(), &info), 0);
    ts::Pcm oggdec;
    ASSERT_TRUE(ts::DecodeWithOggdec(source, oggdec));
    std::string out = dir / "out.wav";
    ASSERT_EQ(Convert(source, out, SONOMILL_OUTPUT_WAV, info.sampleRate, static_cast<uint16_t>(info.channels)), 0)
        << GetLastErrorText();
    ts::Pcm ours;
    ASSERT_TRUE(ts::ReadWav(out, ours));
    EXPECT_EQ(ours.rate, oggdec.rate);
    ASSERT_EQ(ours.channels, oggdec.channels);
    long frames = static_cast<long>(ours.samples.size()) / ours.channels;
    EXPECT_NEAR(frames, static_cast<long>(oggdec.samples.size()) / oggdec.channels, 2048 * c.holes);
    EXPECT_GT(ts::Correlation(oggdec, ours), c.holes == 0 ? 0.9999 : 0.99);

    // The probe: the last granule position is the undamaged length.
    if (c.holes == 0)
        EXPECT_NEAR(info.durationMs, frames * 1000.0 / ours.rate, 1.0);
    else
        EXPECT_GT(info.durationMs, frames * 1000.0 / ours.rate);
    int status = 0;
    std::string average = Line(OggInfo(source, status), "Average bitrate:");
    double kbps = 0;
    if (c.holes == 0) { // ogginfo counts no bytes of a stream with holes
        ASSERT_EQ(std::sscanf(average.c_str(), "Average bitrate: %lf kb/s", &kbps), 1) << average;
        double junkKbps = c.junk * 8.0 / info.durationMs;
        EXPECT_NEAR(info.bitrate / 1000.0, kbps + junkKbps, kbps * 0.001);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RealOgg, testing::ValuesIn(RealCases()),
                         [](const testing::TestParamInfo<RealCase>& p) { return std::string(p.param.name); });

TEST(OggConversion, FailsOnFilesWithoutDecodableAudioAndLeavesNoDestination)
{
    // Cut inside the headers, no Ogg stream at all, or every audio page
    // broken (as oggdec and ffmpeg, which decode nothing of such a file).
    ts::TempDir dir;
    auto whole = ts::ReadFile(ts::FixturePath("ogg/oggenc_stereo_q5_44100.ogg"));
    Bytes broken = whole; // one byte changed in each page behind the two header pages
    for (size_t at = PageAtOrAfter(broken, PageAtOrAfter(broken, 1) + 1) + 1; at < broken.size();
         at = PageAtOrAfter(broken, at) + 1)
        if (at + 100 < broken.size())
            broken[at + 100] ^= 0x55;
    struct {
        const char* name;
        Bytes bytes;
        const char* reason;
    } const cases[] = {
        {"cut in the first page", Bytes(whole.begin(), whole.begin() + 40), "Ogg Vorbis decoder"},
        {"cut in the setup header", ts::ReadFile(ts::FixturePath("ogg/ends_in_headers.ogg")), "Ogg Vorbis decoder"},
        {"junk only", Junk(20000), "not a WAV, MP3, WMA or Ogg Vorbis file"},
        {"every audio page broken", broken, "no audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = dir / "damaged.ogg";
        std::string out = dir / "damaged.wav";
        ts::WriteFile(source, c.bytes);
        EXPECT_EQ(Convert(source, out, SONOMILL_OUTPUT_WAV, 44100, 2), -1);
        EXPECT_NE(std::string(GetLastErrorText()).find(c.reason), std::string::npos) << GetLastErrorText();
        EXPECT_FALSE(ts::FileExists(out));
    }
}

struct EncodeCase {
    const char* name;
    int sourceChannels, sourceRate;
    OggJob job;
    const char* nominal; // ogginfo's line; null: the nominal line of oggenc at `oggencQuality`
    int oggencQuality;
    // Of oggdec's decoding against the source, a few dB below what it
    // measured (34.2, 37.4 and 28.2 dB for the cases below).
    double minSnr;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class WavToOgg : public testing::TestWithParam<EncodeCase> {};

TEST_P(WavToOgg, WritesAStreamOgginfoAndOggdecRead)
{
    const EncodeCase& c = GetParam();
    ts::TempDir dir;
    std::string wav = dir / "in.wav";
    int frames = c.sourceRate * 3;
    ts::Pcm source;
    source.rate = c.sourceRate;
    source.channels = c.sourceChannels;
    source.samples = ts::TestSignal(c.sourceRate, c.sourceChannels, frames);
    ts::WriteWav16(wav, c.sourceRate, c.sourceChannels, source.samples);
    std::string out = dir / "out.ogg";
    ASSERT_EQ(Convert(wav, out, SONOMILL_OUTPUT_OGG, c.job.rate, c.job.channels, c.job), 0) << GetLastErrorText();

    int status = 0;
    std::string info = OggInfo(out, status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(Line(info, "Channels:"), "Channels: " + std::to_string(c.job.channels));
    EXPECT_EQ(Line(info, "Rate:"), "Rate: " + std::to_string(c.job.rate));
    std::string nominal = c.nominal ? c.nominal : "";
    if (!c.nominal) {
        std::string peer = dir / "oggenc.ogg";
        ASSERT_EQ(ts::Run("oggenc -Q -q " + std::to_string(c.oggencQuality) + " -o " + ts::Quote(peer) + " " +
                          ts::Quote(wav)),
                  0);
        nominal = Line(OggInfo(peer, status), "Nominal bitrate:");
        ASSERT_FALSE(nominal.empty());
    }
    EXPECT_EQ(Line(info, "Nominal bitrate:"), nominal);
    EXPECT_EQ(PageFlags(out).back() & 4, 4);

    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithOggdec(out, decoded));
    EXPECT_EQ(decoded.channels, c.job.channels);
    EXPECT_EQ(decoded.rate, static_cast<int>(c.job.rate));
    EXPECT_EQ(decoded.samples.size(), static_cast<size_t>(frames) * c.job.channels); // the source's length
    // What was heard is the source, in place (Vorbis keeps the timing exactly).
    EXPECT_GT(ts::SnrDb(source, decoded, 0), c.minSnr);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, WavToOgg,
    testing::Values(EncodeCase{"bitrate_128000", 2, 44100, {2, 44100, 128000, 0}, "Nominal bitrate: 128.000000 kb/s", 0, 31},
                    // Quality setting 5 is libvorbis quality 0.6, oggenc's -q 6.
                    EncodeCase{"quality_5", 2, 44100, {2, 44100, 0, 5}, nullptr, 6, 34},
                    EncodeCase{"mono_to_mono", 1, 22050, {1, 22050, 0, 3}, nullptr, 4, 25}));

TEST(OggConversion, OggToOggDecodesAndEncodesAgain)
{
    ts::TempDir dir;
    std::string out = dir / "out.ogg";
    OggJob job{1, 22050, 64000, 0};
    ASSERT_EQ(Convert(ts::FixturePath("ogg/oggenc_mono_q3_22050.ogg"), out, SONOMILL_OUTPUT_OGG, 22050, 1, job), 0)
        << GetLastErrorText();
    int status = 0;
    std::string info = OggInfo(out, status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(Line(info, "Nominal bitrate:"), "Nominal bitrate: 64.000000 kb/s");
    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithOggdec(out, decoded));
    EXPECT_EQ(decoded.samples.size(), 33075u);
    // The second encoding still sounds like the first (measured 29.8 dB).
    ts::Pcm first;
    ASSERT_TRUE(ts::DecodeWithOggdec(ts::FixturePath("ogg/oggenc_mono_q3_22050.ogg"), first));
    EXPECT_GT(ts::SnrDb(first, decoded, 0), 26.0);
}

TEST(OggConversion, ACancelledOutputStillEndsTheStream)
{
    ts::TempDir dir;
    std::string wav = dir / "long.wav";
    const int frames = 44100 * 20;
    ts::WriteWav16(wav, 44100, 2, ts::TestSignal(44100, 2, frames));
    std::string out = dir / "out.ogg";

    // Once the conversion has started, pause it and cancel with 1; the part
    // converted so far replaces the destination.
    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done && GetFileStatus() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Pause();
        Cancel(1);
    });
    int32_t result = Convert(wav, out, SONOMILL_OUTPUT_OGG, 44100, 2, OggJob{2, 44100, 0, 5});
    done = true;
    host.join();
    ASSERT_EQ(result, 1);

    auto flags = PageFlags(out);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back() & 4, 4) << "end-of-stream page";
    int status = 0;
    std::string info = OggInfo(out, status);
    EXPECT_EQ(status, 0) << info;
    ts::Pcm decoded;
    ASSERT_TRUE(ts::DecodeWithOggdec(out, decoded));
    EXPECT_GT(decoded.samples.size(), 0u);
    EXPECT_LT(decoded.samples.size(), static_cast<size_t>(frames) * 2);
}

TEST(OggConversion, SettingsTheEncoderRefusesFailTheConversion)
{
    struct {
        const char* name;
        uint16_t channels;
        uint32_t rate;
        OggJob job;
    } const cases[] = {
        {"rate 1234 at 128 kbit/s", 2, 1234, {2, 1234, 128000, 0}},
        // The route reads 0 channels as two for the PCM; the encoder gets 0.
        {"0 channels", 0, 44100, {0, 44100, 0, 5}},
        {"bitrate 1000", 2, 44100, {2, 44100, 1000, 0}},
    };
    ts::TempDir dir; // one per process: GIO reads the Trash's place once
    std::string wav = dir / "in.wav";
    ts::WriteWav16(wav, 44100, 2, ts::TestSignal(44100, 2, 4410));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir / "out.ogg";
        EXPECT_EQ(Convert(wav, out, SONOMILL_OUTPUT_OGG, c.rate, c.channels, c.job), -1);
        EXPECT_NE(std::string(GetLastErrorText()).find("libvorbisenc rejects"), std::string::npos) << GetLastErrorText();
        EXPECT_FALSE(ts::FileExists(out));
        // The temporary file is empty: deleted, not sent to the Trash.
        EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
        EXPECT_TRUE(dir.Trash().empty());
    }
}

} // namespace
