/*
 * Checks how a job turns into encoder settings: extension lookup, the PCM format rules, and the
 * MP3, Ogg and WMA records that RouteTable builds from a ConvertJob. Most tests loop over a table
 * of cases, with inputs and expected values side by side, so a new rule is usually a new row. The
 * MP3 record is compared as raw bytes through BytesOf and At, because its layout matters as much
 * as its values. The last test runs a whole conversion that fails and checks that the process-wide
 * initialisation counts return to zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "api/ConvertSession.h"
#include "api/Converter.h"
#include "api/RouteTable.h"
#include "api/SourceKinds.h"
#include "avifile/AviFile.h"
#include "com/Com.h"

using namespace sonomill;

namespace {

// Only the text after the last dot counts, and the dot is required: "awav" and "/in/mp3" name no
// kind, "a.wav.bin" is judged by "bin", and a dot in a directory name, as in "dir.mp3/x", does not
// count.
TEST(SourceKinds, TheExtensionNamesAKindWithItsDotAndAnyCase)
{
    struct Case {
        const char16_t* path;
        SourceType type;
    };
    const Case cases[] = {
        {u"/in/SONG.MP3", kSourceMp3},  {u"a.wav", kSourceWav},          {u"awav", kSourceUnknown},
        {u"x.Wma", kSourceWma},         {u"x.ogg", kSourceOgg},          {u"a.wave", kSourceWav},
        {u"a.WAVE", kSourceWav},        {u"b.mp2", kSourceMp3},          {u"b.MPGA", kSourceMp3},
        {u"c.asf", kSourceWma},         {u"d.oga", kSourceOgg},          {u"ab", kSourceUnknown},
        {u"song.flac", kSourceUnknown}, {u"", kSourceUnknown},           {u"a.wav.bin", kSourceUnknown},
        {u"dir.mp3/x", kSourceUnknown}, {u"/in/mp3", kSourceUnknown},
    };
    for (const auto& c : cases) {
        // An unrecognised extension gives a null pointer, which is mapped to kSourceUnknown here
        // so that one comparison serves both outcomes.
        const SourceKind* kind = SourceKinds::ForExtension(DualString(c.path));
        EXPECT_EQ(kind ? kind->type : kSourceUnknown, c.type) << DualString(c.path).Ansi();
    }
}

// The tag 80 and the size 7 are deliberately not PCM values, so PcmRules can see that both are
// overwritten. The block size and byte rate start at zero and have to be computed by the code
// under test.
WAVEFORMATEX Format(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = 80;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.cbSize = 7;
    return f;
}

// The same nChannels field is read in two ways. MakePcmFromMode takes it as an MPEG channel mode,
// where 3 gives one channel and 0 or 1 gives two; MakePcmFromCount takes it as a plain count,
// where 0 becomes two. In both, 0 bits becomes 16.
TEST(RouteTable, PcmRules)
{
    struct Case {
        bool fromMode;
        WORD channels, bits;
        WORD wantChannels, wantBits;
    };
    const Case cases[] = {
        {true, 3, 0, 1, 16},  // the MPEG mono mode
        {true, 1, 0, 2, 16},  // joint stereo is two channels
        {true, 0, 8, 2, 8},   // stereo, 8 bits kept
        {false, 0, 0, 2, 16}, // no channel count means two
        {false, 1, 0, 1, 16},
        {false, 6, 16, 6, 16},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX f = Format(c.channels, 22050, c.bits);
        if (c.fromMode)
            RouteTable::MakePcmFromMode(f);
        else
            RouteTable::MakePcmFromCount(f);
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, c.wantChannels);
        EXPECT_EQ(f.wBitsPerSample, c.wantBits);
        // The derived fields must follow the corrected channels and bits, not the input: 6
        // channels of 16 bits give 12 bytes a frame and 22050 * 12 = 264600 bytes a second.
        EXPECT_EQ(f.nBlockAlign, c.wantChannels * c.wantBits / 8);
        EXPECT_EQ(f.nAvgBytesPerSec, 22050u * f.nBlockAlign);
        EXPECT_EQ(f.nSamplesPerSec, 22050u);
        EXPECT_EQ(f.cbSize, 0);
    }
}

TEST(RouteTable, SuggestPcmKeepsOnlyThePcmTagOnFailure)
{
    WAVEFORMATEX unknown = Format(2, 44100, 0);
    // A tag for which no PCM suggestion is expected, so the call takes its failure path.
    unknown.wFormatTag = 0x7777;
    unknown.cbSize = 0;
    WAVEFORMATEX pcm{};
    EXPECT_EQ(RouteTable::SuggestPcm(&unknown, pcm), -1);
    EXPECT_EQ(pcm.wFormatTag, 1);
    EXPECT_EQ(pcm.nChannels, 0);
    EXPECT_EQ(pcm.nSamplesPerSec, 0u);

    // The same output record is used again, so this call must replace what the failure left in it.
    // The 24-bit source has 6-byte frames; the suggestion keeps channels and rate but drops to 16
    // bits, hence 2 * 16 / 8 = 4 bytes a frame.
    WAVEFORMATEX pcm24{1, 2, 48000, 48000 * 6, 6, 24, 0};
    EXPECT_EQ(RouteTable::SuggestPcm(&pcm24, pcm), 0);
    EXPECT_EQ(pcm.nChannels, 2);
    EXPECT_EQ(pcm.nSamplesPerSec, 48000u);
    EXPECT_EQ(pcm.wBitsPerSample, 16);
    EXPECT_EQ(pcm.nBlockAlign, 4);
}

// Copies rather than casts, so the offset need not be aligned. The value is read in the host's
// byte order, and the caller must make sure that four bytes exist from the offset on.
uint32_t At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

std::vector<uint8_t> BytesOf(const BE_CONFIG& config)
{
    std::vector<uint8_t> bytes(sizeof config);
    std::memcpy(bytes.data(), &config, sizeof config);
    return bytes;
}

// The job starts out zeroed, so with vbr false the variable bitrate fields stay 0. The plain
// bitrate of 128 is set in both cases.
ConvertJob Mp3Job(bool vbr)
{
    ConvertJob job{};
    job.outputFormat.nSamplesPerSec = 44100;
    job.bitrate = 128;
    job.mp3Mode = 1;
    if (vbr) {
        job.vbrEnabled = 1;
        job.vbrMinBitrate = 96;
        job.vbrMaxBitrate = 256;
        job.vbrQuality = 4;
    }
    return job;
}

// The 331 bytes the encoder module reads: the fields each job sets, and
// zeros everywhere else.
TEST(RouteTable, LameConfigForTheJob)
{
    struct Field {
        size_t offset;
        uint32_t value;
    };
    struct Case {
        const char* name;
        bool vbr;
        std::vector<Field> fields;
    };
    // Offset 24 shows the difference between the modes: it holds the job's bitrate of 128 for a
    // constant rate, but the minimum of 96 for a variable one, where the 128 appears nowhere.
    // Offsets 28, 64, 68 and 72 are listed only for the variable rate, so they must be zero
    // otherwise.
    const Case cases[] = {
        {"constant bitrate", false, {{0, 256}, {4, 1}, {8, 331}, {12, 44100}, {20, 1}, {24, 128}, {32, 1}}},
        {"variable bitrate",
         true,
         {{0, 256}, {4, 1}, {8, 331}, {12, 44100}, {20, 1}, {24, 96}, {28, 256}, {32, 1}, {64, 1}, {68, 1}, {72, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record = BytesOf(RouteTable::LameConfigFor(Mp3Job(c.vbr)));
        // Has to stop the test on a mismatch, since the offsets below are read without a bounds
        // check.
        ASSERT_EQ(record.size(), 331u);
        // Marks the bytes covered by a listed field. Whatever stays unmarked must be zero, so a
        // value written to an unlisted place fails the test too.
        std::vector<bool> set(record.size());
        for (const Field& field : c.fields) {
            EXPECT_EQ(At(record, field.offset), field.value) << "offset " << field.offset;
            std::fill(set.begin() + static_cast<long>(field.offset), set.begin() + static_cast<long>(field.offset) + 4,
                      true);
        }
        for (size_t i = 0; i < record.size(); ++i) {
            if (!set[i]) {
                EXPECT_EQ(record[i], 0) << "byte " << i;
            }
        }
    }
}

// Each field of the job lands in its own field of the Ogg settings and the
// WMA request; channels are taken as given (0 is left to the encoder to refuse).
TEST(RouteTable, OggAndWmaRecordsFromTheJob)
{
    struct Case {
        WORD channels;
        DWORD rate, avgBytes;
        int32_t bitrate, minimum, maximum;
        uint32_t wmaBitsPerSecond;
    };
    // nAvgBytesPerSec feeds two outputs: it is the Ogg quality setting as it stands, and the WMA
    // bitrate after multiplying by 1000. In the last row 4294968 * 1000 = 4294968000, which is 705
    // above the largest 32-bit value, so 4294967295 is expected.
    const Case cases[] = {
        {2, 44100, 5, 0, 0, 0, 5000},                   // Ogg quality 5; WMA 5 kbit/s
        {1, 22050, 128, 128000, 96000, 160000, 128000}, // managed bitrate with limits
        // No channel count; kbit/s x 1000 past 32 bits asks for the most,
        // which no format offers, instead of wrapping to 704 bit/s.
        {0, 48000, 4294968, 64000, 0, 0, 4294967295u},
    };
    for (const auto& c : cases) {
        ConvertJob job{};
        job.outputFormat.nChannels = c.channels;
        job.outputFormat.nSamplesPerSec = c.rate;
        job.outputFormat.nAvgBytesPerSec = c.avgBytes;
        job.bitrate = c.bitrate;
        job.oggMinBitrate = c.minimum;
        job.oggMaxBitrate = c.maximum;
        OggEncoderSettings ogg = RouteTable::OggSettingsFor(job);
        EXPECT_EQ(ogg.channels, c.channels);
        EXPECT_EQ(ogg.sampleRate, c.rate);
        EXPECT_EQ(ogg.bitrate, c.bitrate);
        EXPECT_EQ(ogg.minBitrate, c.minimum);
        EXPECT_EQ(ogg.maxBitrate, c.maximum);
        EXPECT_EQ(ogg.qualitySetting, c.avgBytes);
        WmaProfileRequest wma = RouteTable::WmaRequestFor(job);
        EXPECT_EQ(wma.bitrate, c.wmaBitsPerSecond);
        EXPECT_EQ(wma.formatTag, 0x161u);
        EXPECT_EQ(wma.sampleRate, c.rate);
        EXPECT_EQ(wma.channels, c.channels);
    }
}

// The source is a kind the extension table does not know, so the conversion is expected to fail
// with -1. Whatever COM and AVIFile initialisation was done on the way must be undone on that path
// as well.
TEST(ConvertSession, InitialisationsBalanceAfterEveryCall)
{
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "song.flac", std::string("x"));
    // The job stores bare pointers into these two strings, so they have to stay alive and
    // unchanged until Convert returns.
    auto source = testing_support::Utf16(dir / "song.flac");
    auto destination = testing_support::Utf16(dir / "out.wav");
    ConvertJob job{};
    job.sourcePath = source.c_str();
    job.destinationPath = destination.c_str();
    job.outputFormat.wFormatTag = 1;
    EXPECT_EQ(ConvertSession::Convert(&job, nullptr), -1);
    EXPECT_EQ(CoInitializeOutstanding(), 0);
    EXPECT_EQ(AVIFileInitCount(), 0);
}

} // namespace
