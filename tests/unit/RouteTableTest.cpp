#include <gtest/gtest.h>

#include "TestSupport.h"
#include "api/ConvertSession.h"
#include "api/Converter.h"
#include "api/RouteTable.h"
#include "api/SourceKinds.h"
#include "avifile/AviFile.h"
#include "com/Com.h"

using namespace sonomill;

namespace {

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
        const SourceKind* kind = SourceKinds::ForExtension(DualString(c.path));
        EXPECT_EQ(kind ? kind->type : kSourceUnknown, c.type) << DualString(c.path).Ansi();
    }
}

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
        EXPECT_EQ(f.nBlockAlign, c.wantChannels * c.wantBits / 8);
        EXPECT_EQ(f.nAvgBytesPerSec, 22050u * f.nBlockAlign);
        EXPECT_EQ(f.nSamplesPerSec, 22050u);
        EXPECT_EQ(f.cbSize, 0);
    }
}

TEST(RouteTable, SuggestPcmKeepsOnlyThePcmTagOnFailure)
{
    WAVEFORMATEX unknown = Format(2, 44100, 0);
    unknown.wFormatTag = 0x7777;
    unknown.cbSize = 0;
    WAVEFORMATEX pcm{};
    EXPECT_EQ(RouteTable::SuggestPcm(&unknown, pcm), -1);
    EXPECT_EQ(pcm.wFormatTag, 1);
    EXPECT_EQ(pcm.nChannels, 0);
    EXPECT_EQ(pcm.nSamplesPerSec, 0u);

    WAVEFORMATEX pcm24{1, 2, 48000, 48000 * 6, 6, 24, 0};
    EXPECT_EQ(RouteTable::SuggestPcm(&pcm24, pcm), 0);
    EXPECT_EQ(pcm.nChannels, 2);
    EXPECT_EQ(pcm.nSamplesPerSec, 48000u);
    EXPECT_EQ(pcm.wBitsPerSample, 16);
    EXPECT_EQ(pcm.nBlockAlign, 4);
}

TEST(ConvertSession, InitialisationsBalanceAfterEveryCall)
{
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "song.flac", std::string("x"));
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
