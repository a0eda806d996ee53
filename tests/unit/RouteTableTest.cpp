#include <gtest/gtest.h>

#include "TestSupport.h"
#include "api/ConvertSession.h"
#include "api/Converter.h"
#include "api/RouteTable.h"
#include "avifile/AviFile.h"
#include "com/Com.h"

using namespace sonomill;

namespace {

TEST(Converter, DetectsTheSourceTypeFromTheLastThreeLetters)
{
    struct Case {
        const char16_t* path;
        SourceType type;
    };
    const Case cases[] = {
        {u"/in/SONG.MP3", kSourceMp3}, {u"a.wav", kSourceWav},  {u"awav", kSourceWav},  {u"x.Wma", kSourceWma},
        {u"x.ogg", kSourceOgg},        {u"a.wave", kSourceUnknown}, {u"ab", kSourceUnknown},
        {u"song.flac", kSourceUnknown}, {u"", kSourceUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Converter::DetectSourceType(DualString(c.path)), c.type);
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
