// Profiles, stream configurations and media properties as the profile
// builder uses them: what is stored, what is copied, and what is refused.
#include "WmfTestSupport.h"

namespace {

using namespace wmf_test;

// Asks for the length first, then for the text. The count includes the closing null, which is cut
// off again: "Audio" reports 6 and comes back as 5 characters. A count of 0 gives an empty string
// rather than wrapping below zero. The getter is a parameter so that stream and connection names
// share the code.
std::u16string StreamText(IWMStreamConfig* config, HRESULT (IWMStreamConfig::*getter)(WCHAR*, WORD*))
{
    WORD count = 0;
    EXPECT_EQ((config->*getter)(nullptr, &count), S_OK);
    std::u16string text(count, u'?');
    EXPECT_EQ((config->*getter)(text.data(), &count), S_OK);
    text.resize(count ? count - 1 : 0);
    return text;
}

// Returns a copy of the format block and fills header with the fixed part. The block lies in the
// local buffer behind the structure, so header.pbFormat is no longer valid once this returns; use
// the returned bytes instead.
std::vector<BYTE> MediaTypeBytes(IWMMediaProps* props, WM_MEDIA_TYPE& header)
{
    DWORD size = 0;
    EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    // Elements of the structure type, not bytes, keep the buffer aligned for it. The extra one
    // covers the remainder of the division and makes sure that buffer[0] exists even if the size
    // query failed.
    std::vector<WM_MEDIA_TYPE> buffer(size / sizeof(WM_MEDIA_TYPE) + 1);
    EXPECT_EQ(props->GetMediaType(buffer.data(), &size), S_OK);
    header = buffer[0];
    return std::vector<BYTE>(header.pbFormat, header.pbFormat + header.cbFormat);
}

// The profile the library builds reads back field for field, the codec's
// WAVEFORMATEX and its extra bytes included.
TEST(WmfProfile, BuiltProfileReadsBack)
{
    std::vector<BYTE> format = WmaFormat(44100, 2, 128000);
    // Without bytes behind the WAVEFORMATEX, the comparison further down would not show that the
    // codec's own data survives.
    ASSERT_GT(format.size(), sizeof(WAVEFORMATEX));
    IWMProfile* profile = nullptr;
    ASSERT_EQ(BuildProfile(format, &profile), S_OK);

    DWORD count = 0;
    ASSERT_EQ(profile->GetName(nullptr, &count), S_OK);
    // "Custom Profile" has 14 characters, and the closing null makes 15.
    EXPECT_EQ(count, 15u);
    std::u16string name(count, u'?');
    ASSERT_EQ(profile->GetName(name.data(), &count), S_OK);
    // The explicit length keeps the null in the expected string; without it the literal would end
    // at 14 characters and never match.
    EXPECT_EQ(name, std::u16string(u"Custom Profile\0", 15));
    DWORD small = 4;
    // A buffer that is too short fails the call but still reports the length needed.
    EXPECT_EQ(profile->GetName(name.data(), &small), ASF_E_BUFFERTOOSMALL);
    EXPECT_EQ(small, 15u);
    WMT_VERSION version{};
    EXPECT_EQ(profile->GetVersion(&version), S_OK);
    EXPECT_EQ(version, WMT_VER_4_0);

    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    IWMStreamConfig* config = nullptr;
    // GetStream takes a position counted from 0, which is not the stream number: the stream at
    // position 0 has number 1.
    ASSERT_EQ(profile->GetStream(0, &config), S_OK);
    GUID type{};
    EXPECT_EQ(config->GetStreamType(&type), S_OK);
    EXPECT_EQ(type, WMMEDIATYPE_Audio);
    WORD number = 0;
    EXPECT_EQ(config->GetStreamNumber(&number), S_OK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(StreamText(config, &IWMStreamConfig::GetStreamName), u"Audio Stream");
    EXPECT_EQ(StreamText(config, &IWMStreamConfig::GetConnectionName), u"Audio");
    DWORD bitrate = 0;
    EXPECT_EQ(config->GetBitrate(&bitrate), S_OK);
    EXPECT_EQ(bitrate, 128000u);

    IWMMediaProps* props = nullptr;
    ASSERT_EQ(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
    WM_MEDIA_TYPE header{};
    EXPECT_EQ(MediaTypeBytes(props, header), format);
    EXPECT_EQ(header.majortype, WMMEDIATYPE_Audio);
    EXPECT_EQ(header.subtype, WMMEDIASUBTYPE_WMAudioV2);
    EXPECT_EQ(header.formattype, WMFORMAT_WaveFormatEx);
    // One sample of the media type is one whole block of the codec.
    EXPECT_EQ(header.lSampleSize, Wave(format).nBlockAlign);
    EXPECT_TRUE(header.bFixedSizeSamples);
    EXPECT_FALSE(header.bTemporalCompression);
    // The media properties are the configuration itself.
    IWMStreamConfig* back = nullptr;
    ASSERT_EQ(props->QueryInterface(IID_IWMStreamConfig, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, config);
    // Each successful QueryInterface added a reference, so all three pointers need a release
    // although they lead to one object.
    back->Release();
    props->Release();
    config->Release();
    profile->Release();
}

// AddStream copies the configuration and GetStream hands out a copy: later
// changes to either stay out of the profile.
TEST(WmfProfile, StreamsAreCopiedInAndOut)
{
    std::vector<BYTE> format = WmaFormat(22050, 1, 32000);
    IWMProfile* profile = nullptr;
    ASSERT_EQ(BuildProfile(format, &profile), S_OK);
    IWMStreamConfig* copy = nullptr;
    ASSERT_EQ(profile->GetStream(0, &copy), S_OK);
    // Both setters succeed on the copy, so an unchanged profile below is due to the copying and
    // not to a refused change.
    EXPECT_EQ(copy->SetStreamName(u"Changed"), S_OK);
    EXPECT_EQ(copy->SetBitrate(1), S_OK);
    copy->Release();

    IWMStreamConfig* added = nullptr;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, &added), S_OK);
    // The built profile already uses number 1, and AddStream refuses a number that is taken.
    EXPECT_EQ(added->SetStreamNumber(2), S_OK);
    EXPECT_EQ(added->SetStreamName(u"Second"), S_OK);
    ASSERT_EQ(profile->AddStream(added), S_OK);
    // Comes after AddStream on purpose: the profile must still say "Second".
    EXPECT_EQ(added->SetStreamName(u"Renamed"), S_OK);
    added->Release();

    IWMStreamConfig* first = nullptr;
    IWMStreamConfig* second = nullptr;
    // Fetched anew, as the earlier copy would only show its own changes.
    ASSERT_EQ(profile->GetStream(0, &first), S_OK);
    ASSERT_EQ(profile->GetStream(1, &second), S_OK);
    EXPECT_EQ(StreamText(first, &IWMStreamConfig::GetStreamName), u"Audio Stream");
    DWORD bitrate = 0;
    first->GetBitrate(&bitrate);
    EXPECT_EQ(bitrate, 32000u);
    EXPECT_EQ(StreamText(second, &IWMStreamConfig::GetStreamName), u"Second");
    first->Release();
    second->Release();
    IWMStreamConfig* none = nullptr;
    // With two streams the positions are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(profile->GetStream(2, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    profile->Release();
}

TEST(WmfProfile, InvalidRequestsAreRefused)
{
    IWMProfileManager* manager = nullptr;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    IWMProfile* profile = nullptr;
    // A refused version leaves the manager usable, as the next call shows.
    EXPECT_EQ(manager->CreateEmptyProfile(static_cast<WMT_VERSION>(0x00050000), &profile), E_INVALIDARG);
    ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, &profile), S_OK);
    // The profile goes on working without the manager that created it.
    manager->Release();
    EXPECT_EQ(profile->SetName(nullptr), E_INVALIDARG);

    IWMStreamConfig* config = nullptr;
    const GUID script = {0x73636d64, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_EQ(profile->CreateNewStream(script, &config), E_INVALIDARG);
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, &config), S_OK);
    // Stream numbers are 1 to 63, and unique in the profile.
    EXPECT_EQ(profile->AddStream(config), E_INVALIDARG);
    EXPECT_EQ(config->SetStreamNumber(0), E_INVALIDARG);
    EXPECT_EQ(config->SetStreamNumber(64), E_INVALIDARG);
    // A new stream has no usable number until one is set, which is why the first AddStream above
    // fails and the next one succeeds.
    ASSERT_EQ(config->SetStreamNumber(5), S_OK);
    EXPECT_EQ(profile->AddStream(config), S_OK);
    // The same configuration again, now refused because number 5 is in the profile already.
    EXPECT_EQ(profile->AddStream(config), E_INVALIDARG);
    EXPECT_EQ(profile->AddStream(nullptr), E_INVALIDARG);

    // Media types: of the stream's own major type, with a block as long as
    // the WAVEFORMATEX says.
    IWMMediaProps* props = nullptr;
    ASSERT_EQ(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
    std::vector<BYTE> format = WmaFormat(44100, 2, 64000);
    WM_MEDIA_TYPE type = WaveType(format);
    // Each refusal starts from a valid type and spoils one field, so that the field under test is
    // the only cause.
    type.majortype = WMMEDIATYPE_Video;
    EXPECT_EQ(props->SetMediaType(&type), E_INVALIDARG);
    type = WaveType(format);
    // Room for the WAVEFORMATEX and 2 more bytes, which does not match the extra size the
    // structure itself states.
    type.cbFormat = sizeof(WAVEFORMATEX) + 2;
    EXPECT_EQ(props->SetMediaType(&type), E_INVALIDARG);
    // Too short even for the 18 bytes of a WAVEFORMATEX, so cbSize could not be read from it.
    type.cbFormat = 14;
    EXPECT_EQ(props->SetMediaType(&type), E_INVALIDARG);
    type = WaveType(format);
    // The length still promises a block, but there is none to copy.
    type.pbFormat = nullptr;
    EXPECT_EQ(props->SetMediaType(&type), E_INVALIDARG);
    EXPECT_EQ(props->SetMediaType(nullptr), E_POINTER);
    // A refused type leaves the old one.
    WM_MEDIA_TYPE header{};
    // No type was ever accepted here, so the block is still empty, and the major type is the one
    // given to CreateNewStream.
    EXPECT_TRUE(MediaTypeBytes(props, header).empty());
    EXPECT_EQ(header.majortype, WMMEDIATYPE_Audio);
    void* other = nullptr;
    EXPECT_EQ(props->QueryInterface(IID_IWMReader, &other), E_NOINTERFACE);
    // A refused QueryInterface leaves a null pointer, so there is nothing to release.
    EXPECT_EQ(other, nullptr);
    props->Release();
    config->Release();
    profile->Release();
}

} // namespace
