// The codec format search over a test driver list, and the profile built
// around the match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acm/AcmDrivers.h"
#include "encode/AcmFormatFinder.h"
#include "encode/WmaProfile.h"

using namespace sonomill;

namespace {

// Builds one entry of a driver's format list. The marker only matters where a test has to know
// which of several matching entries was chosen.
AcmFormatRecord Wma(DWORD rate, WORD channels, DWORD avgBytes, WORD blockAlign, uint8_t marker = 0)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_WMAUDIO2;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nAvgBytesPerSec = avgBytes;
    format.nBlockAlign = blockAlign;
    format.wBitsPerSample = 16;
    // The extra bytes tell otherwise equal formats apart.
    return AcmFormatRecord(format, {marker, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

AcmDriverDescription Driver(const std::string& name, const std::vector<AcmFormatRecord>& formats)
{
    return AcmDriverDescription::WithFormats(name, formats);
}

class WmaProfileSearch : public ::testing::Test {
protected:
    // The replaced driver list outlives a single test, so it is put back here; the WmaProfile test
    // below needs the installed drivers.
    void TearDown() override { AcmRestoreDrivers(); }

    // Searches for 64 kbit/s 44100 Hz stereo; the marker of the match, or -1.
    int Find(HRESULT expected = S_OK)
    {
        AcmFormatFinder finder;
        EXPECT_EQ(finder.FindFormat(WAVE_FORMAT_WMAUDIO2, 64000, 44100, 2), expected);
        const WAVEFORMATEX* best = finder.Best();
        // Markers are bytes from 0 to 255, so -1 cannot be mistaken for one.
        if (!best)
            return -1;
        // Ten extra bytes show that the match kept its codec data and not just the plain header;
        // the marker read next is the first of them.
        EXPECT_EQ(best->cbSize, 10);
        return reinterpret_cast<const uint8_t*>(best)[sizeof(WAVEFORMATEX)];
    }
};

TEST_F(WmaProfileSearch, BitrateIsRoundedToTheNearestFiveHundred)
{
    struct Case {
        DWORD avgBytes;
        bool matches;
    };
    const Case cases[] = {
        {8000, true},  // 64000 exactly
        {8031, true},  // 64248 rounds down to 64000
        {8032, false}, // 64256 rounds up to 64500
        {7969, true},  // 63752 rounds up to 64000
        {7968, false}, // 63744 rounds down to 63500
    };
    // One byte per second is 8 bit/s, so neighbouring values straddle the rounding limits: 8031
    // and 8032 lie either side of 64250, 7969 and 7968 either side of 63750.
    for (const auto& c : cases) {
        AcmReplaceDrivers({Driver("wma", {Wma(44100, 2, c.avgBytes, 2973, 7)})});
        EXPECT_EQ(Find(), c.matches ? 7 : -1) << c.avgBytes;
    }
}

TEST_F(WmaProfileSearch, LargestBlockAlignmentWinsThenTheLaterFormat)
{
    // The same two formats are tried in both orders, so the larger alignment must win by its size
    // and not by its place.
    AcmReplaceDrivers({Driver("wma", {Wma(44100, 2, 8000, 371, 1), Wma(44100, 2, 8000, 742, 2)})});
    EXPECT_EQ(Find(), 2);
    AcmReplaceDrivers({Driver("wma", {Wma(44100, 2, 8000, 742, 2), Wma(44100, 2, 8000, 371, 1)})});
    EXPECT_EQ(Find(), 2);
    // The second entry wins the tie at 742 although its 64248 bit/s is further from the request
    // than the first one's 64000: after rounding both count as equal. The last entry shows that
    // being later does not help a smaller alignment.
    AcmReplaceDrivers({Driver("wma", {Wma(44100, 2, 8000, 742, 1), Wma(44100, 2, 8031, 742, 2),
                                      Wma(44100, 2, 8000, 371, 3)})});
    EXPECT_EQ(Find(), 2);
}

TEST_F(WmaProfileSearch, RateAndChannelsMustMatchAndTheFirstDriverWithAMatchIsTaken)
{
    // Rate, channels and bytes per second all fit the request, so only the format tag can rule
    // this record out.
    AcmFormatRecord pcm(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 8000, 4, 16, 0});
    AcmReplaceDrivers({
        Driver("pcm only", {pcm}),
        Driver("other rates", {Wma(22050, 2, 8000, 4096, 1), Wma(48000, 2, 8000, 4096, 2), Wma(44100, 1, 8000, 4096, 3)}),
        Driver("first match", {Wma(44100, 2, 8000, 371, 4)}),
        Driver("later match", {Wma(44100, 2, 8000, 742, 5)}),
    });
    // The later driver offers the larger alignment, 742 against 371, but alignments are compared
    // only within the first driver that has a match.
    EXPECT_EQ(Find(), 4);
}

TEST_F(WmaProfileSearch, DriverFailures)
{
    AcmDriverDescription unreadable = Driver("unreadable", {Wma(44100, 2, 8000, 742, 1)});
    unreadable.detailsResult = MMSYSERR_INVALHANDLE;
    // A driver whose details cannot be read ends the search there.
    AcmReplaceDrivers({unreadable, Driver("later", {Wma(44100, 2, 8000, 742, 2)})});
    // The search stops without reaching the later driver, yet still reports S_OK, so callers must
    // check Best as well as the result.
    EXPECT_EQ(Find(), -1);

    AcmDriverDescription closed = Driver("closed", {Wma(44100, 2, 8000, 742, 1)});
    closed.openResult = MMSYSERR_NOMEM;
    AcmReplaceDrivers({closed, Driver("later", {Wma(44100, 2, 8000, 742, 2)})});
    // A driver that cannot be opened also ends the search, but here the result is a failure code
    // whose low word, 7, equals MMSYSERR_NOMEM.
    EXPECT_EQ(Find(static_cast<HRESULT>(0xC00E0007)), -1);

    AcmDriverDescription disabled = Driver("disabled", {Wma(44100, 2, 8000, 742, 1)});
    disabled.enabled = false;
    AcmReplaceDrivers({disabled, Driver("enabled", {Wma(44100, 2, 8000, 371, 2)})});
    // A disabled driver is passed over instead of ending the search, so the enabled one matches
    // despite its smaller alignment.
    EXPECT_EQ(Find(), 2);
}

TEST_F(WmaProfileSearch, NoMatchMeansNoCodecInstalled)
{
    WmaProfileRequest request{64000, WAVE_FORMAT_WMAUDIO2, 44100, 2};
    IWMProfile* profile = nullptr;
    AcmReplaceDrivers({Driver("wrong rate", {Wma(32000, 2, 8000, 742)})});
    EXPECT_EQ(BuildWmaProfile(&request, &profile), NS_E_AUDIO_CODEC_NOT_INSTALLED);
    AcmReplaceDrivers({});
    EXPECT_EQ(BuildWmaProfile(&request, &profile), NS_E_AUDIO_CODEC_NOT_INSTALLED);
    AcmDriverDescription closed = Driver("closed", {Wma(44100, 2, 8000, 742)});
    closed.openResult = MMSYSERR_ERROR;
    AcmReplaceDrivers({closed});
    // FindFormat reports a driver that fails to open with an error of its own; BuildWmaProfile
    // turns that into the same result as an empty list.
    EXPECT_EQ(BuildWmaProfile(&request, &profile), NS_E_AUDIO_CODEC_NOT_INSTALLED);
    // None of the failed calls may have stored anything in the caller's pointer.
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(BuildWmaProfile(nullptr, &profile), E_INVALIDARG);
    EXPECT_EQ(BuildWmaProfile(&request, nullptr), E_INVALIDARG);
}

// Takes the getter as a member pointer so that the stream name and the connection name are read
// the same way.
std::u16string StreamText(IWMStreamConfig* stream, HRESULT (IWMStreamConfig::*get)(WCHAR*, WORD*))
{
    WCHAR text[64] = {};
    // The count is in characters and tells the getter how much room `text` has.
    WORD count = 64;
    EXPECT_EQ((stream->*get)(text, &count), S_OK);
    return text;
}

// What the installed Windows Media Audio driver (FFmpeg's wmav2) offers for
// a request, written down from its format list: nAvgBytesPerSec is the
// bitrate / 8, nBlockAlign the encoder's bitrate x 2048 / (8 x rate) and the
// 10 extra bytes are its extradata.
struct InstalledFormatCase {
    DWORD bitrate;
    DWORD rate;
    WORD channels;
    DWORD avgBytes;
    // Expected twice: as nBlockAlign in the codec format and as lSampleSize in the media type
    // around it.
    WORD blockAlign;
};

// Each row is a request followed by the two values expected back. In the first, 128000 bit/s / 8
// gives the 16000 bytes per second.
const InstalledFormatCase kInstalledFormats[] = {
    {128000, 44100, 2, 16000, 743}, {192000, 48000, 2, 24000, 1024}, {64000, 22050, 1, 8000, 371},
    {96000, 8000, 1, 12000, 768},   {320000, 32000, 1, 40000, 2560},
};

// Uses no driver list of its own, so it depends on the codec formats actually installed.
TEST(WmaProfile, HoldsOneAudioStreamInTheInstalledCodecFormat)
{
    const std::vector<uint8_t> extra = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    for (const auto& c : kInstalledFormats) {
        SCOPED_TRACE(std::to_string(c.bitrate) + " bit/s " + std::to_string(c.rate) + " Hz " +
                     std::to_string(c.channels) + " channel(s)");
        WmaProfileRequest request{c.bitrate, WAVE_FORMAT_WMAUDIO2, c.rate, c.channels};
        IWMProfile* profile = nullptr;
        ASSERT_EQ(BuildWmaProfile(&request, &profile), S_OK);
        ASSERT_NE(profile, nullptr);

        WCHAR name[32] = {};
        DWORD nameCount = 32;
        EXPECT_EQ(profile->GetName(name, &nameCount), S_OK);
        EXPECT_EQ(std::u16string(name), u"Custom Profile");
        WMT_VERSION version{};
        EXPECT_EQ(profile->GetVersion(&version), S_OK);
        EXPECT_EQ(version, WMT_VER_4_0);
        DWORD streams = 0;
        EXPECT_EQ(profile->GetStreamCount(&streams), S_OK);
        // Later steps fetch stream 0, so the test stops here if the count is wrong.
        ASSERT_EQ(streams, 1u);

        IWMStreamConfig* stream = nullptr;
        ASSERT_EQ(profile->GetStream(0, &stream), S_OK);
        GUID type{};
        EXPECT_EQ(stream->GetStreamType(&type), S_OK);
        EXPECT_EQ(type, WMMEDIATYPE_Audio);
        WORD number = 0;
        EXPECT_EQ(stream->GetStreamNumber(&number), S_OK);
        // The stream is fetched by index 0, but its stream number is 1.
        EXPECT_EQ(number, 1);
        EXPECT_EQ(StreamText(stream, &IWMStreamConfig::GetStreamName), u"Audio Stream");
        EXPECT_EQ(StreamText(stream, &IWMStreamConfig::GetConnectionName), u"Audio");
        DWORD bitrate = 0;
        EXPECT_EQ(stream->GetBitrate(&bitrate), S_OK);
        EXPECT_EQ(bitrate, c.avgBytes * 8);

        IWMMediaProps* props = nullptr;
        ASSERT_EQ(stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
        // The buffer receives the WM_MEDIA_TYPE together with the format block that pbFormat
        // points to, so it is larger than the structure and aligned for its pointers.
        alignas(8) BYTE buffer[1024];
        DWORD size = sizeof buffer;
        auto* media = reinterpret_cast<WM_MEDIA_TYPE*>(buffer);
        ASSERT_EQ(props->GetMediaType(media, &size), S_OK);
        EXPECT_EQ(media->majortype, WMMEDIATYPE_Audio);
        EXPECT_EQ(media->subtype, WMMEDIASUBTYPE_WMAudioV2);
        EXPECT_EQ(media->formattype, WMFORMAT_WaveFormatEx);
        EXPECT_TRUE(media->bFixedSizeSamples);
        EXPECT_FALSE(media->bTemporalCompression);
        EXPECT_EQ(media->lSampleSize, c.blockAlign);
        // The extra bytes follow the header directly. This has to hold before the format is read,
        // because the copy and the comparison below rely on cbFormat for their bounds.
        ASSERT_EQ(media->cbFormat, sizeof(WAVEFORMATEX) + extra.size());
        WAVEFORMATEX format{};
        std::memcpy(&format, media->pbFormat, sizeof format);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_WMAUDIO2);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, c.rate);
        EXPECT_EQ(format.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.cbSize, extra.size());
        EXPECT_EQ(std::vector<uint8_t>(media->pbFormat + sizeof format, media->pbFormat + media->cbFormat), extra);
        props->Release();
        stream->Release();
        // With the props and the stream released first, a count of 0 proves that the caller held
        // the last reference and nothing leaks.
        EXPECT_EQ(profile->Release(), 0u);
    }
}

} // namespace
