// The driver calls: enumeration order, the conversion driver's tags, the
// Windows Media Audio formats checked against FFmpeg's wmav2 encoder, and
// the hook that installs test drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "acm/Acm.h"
#include "acm/AcmDrivers.h"
#include "acm/WmaFormatList.h"

namespace {

// Collects the ids that acmDriverEnum passes to its callback, in order, and checks that the
// enumeration itself succeeds. The default stopAfter of 1000 lies far above the driver lists these
// tests install, so it never cuts one short.
std::vector<HACMDRIVERID> EnumerateDrivers(DWORD flags = 0, size_t stopAfter = 1000)
{
    // The callback gets a single DWORD_PTR of its own, so the id list and the limit travel
    // together behind one pointer.
    struct State {
        std::vector<HACMDRIVERID> ids;
        size_t stopAfter;
    } state{{}, stopAfter};
    // The lambda captures nothing, which lets it convert to the plain function pointer the call
    // takes; its data comes through instance.
    auto callback = [](HACMDRIVERID id, DWORD_PTR instance, DWORD) -> BOOL {
        auto* s = reinterpret_cast<State*>(instance);
        s->ids.push_back(id);
        // The id is stored before the count is compared, so stopAfter 1 yields one id: the size is
        // 1, 1 < 1 is false and FALSE ends the run.
        return s->ids.size() < s->stopAfter ? TRUE : FALSE;
    };
    // Stopping early counts as success too: the call with stopAfter 1 must also return
    // MMSYSERR_NOERROR.
    EXPECT_EQ(acmDriverEnum(callback, reinterpret_cast<DWORD_PTR>(&state), flags), MMSYSERR_NOERROR);
    return state.ids;
}

// Gives "?" when the details call fails, so a name comparison in a test fails with a visible
// value.
std::string ShortName(HACMDRIVERID id)
{
    ACMDRIVERDETAILSA details{};
    // The size has to be set before the call, because acmDriverDetailsA refuses a cbStruct it
    // doesn't know, as the first test shows with 100.
    details.cbStruct = ACMDRIVERDETAILSA_SIZE32;
    if (acmDriverDetailsA(id, &details, 0) != MMSYSERR_NOERROR)
        return "?";
    return details.szShortName;
}

// Lists the tags in the order the driver reports them. Tests compare the result with whole
// vectors, so that order matters.
std::vector<DWORD> Tags(HACMDRIVER driver)
{
    std::vector<DWORD> tags;
    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = ACMFORMATTAGDETAILSA_SIZE32;
    auto callback = [](HACMDRIVERID, LPACMFORMATTAGDETAILSA d, DWORD_PTR instance, DWORD) -> BOOL {
        // Just the tag number is copied out of the details, so nothing in the result points at the
        // details structure after the call.
        reinterpret_cast<std::vector<DWORD>*>(instance)->push_back(d->dwFormatTag);
        return TRUE;
    };
    EXPECT_EQ(acmFormatTagEnumA(driver, &details, callback, reinterpret_cast<DWORD_PTR>(&tags), 0), MMSYSERR_NOERROR);
    return tags;
}

// Every format of `tag` the open driver lists, read as the WMA profile
// builder reads them: metric for the buffer size, then enumeration by tag.
std::vector<std::vector<uint8_t>> Formats(HACMDRIVER driver, WORD tag, DWORD flags = ACM_FORMATENUMF_WFORMATTAG,
                                          WAVEFORMATEX wanted = {})
{
    std::vector<std::vector<uint8_t>> formats;
    DWORD size = 0;
    EXPECT_EQ(acmMetrics(reinterpret_cast<HACMOBJ>(driver), ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // At least 256 bytes, so the WAVEFORMATEX copied in below fits even if the metric call failed
    // and left size at 0.
    std::vector<uint8_t> buffer(std::max<DWORD>(size, 256), 0);
    // The tag argument replaces whatever tag the caller put in wanted, which is why a filter
    // record may start with 0.
    wanted.wFormatTag = tag;
    // The record doubles as the filter: with flags such as ACM_FORMATENUMF_NCHANNELS, the driver
    // compares its formats with the matching fields stored here.
    std::memcpy(buffer.data(), &wanted, sizeof wanted);
    ACMFORMATDETAILSA details{};
    details.cbStruct = ACMFORMATDETAILSA_SIZE32;
    details.dwFormatTag = tag;
    details.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    // States the driver's own maximum, not the possibly larger buffer, so the enumeration has to
    // manage with the size acmMetrics promised.
    details.cbwfx = size;
    auto callback = [](HACMDRIVERID, LPACMFORMATDETAILSA d, DWORD_PTR instance, DWORD) -> BOOL {
        // A record is the fixed head plus cbSize extra bytes; three extra bytes make
        // sizeof(WAVEFORMATEX) + 3.
        EXPECT_EQ(d->cbwfx, sizeof(WAVEFORMATEX) + d->pwfx->cbSize);
        EXPECT_EQ(d->dwFormatTag, d->pwfx->wFormatTag);
        auto* bytes = reinterpret_cast<const uint8_t*>(d->pwfx);
        // The whole record, extra bytes included, is copied during the callback, so the result
        // doesn't depend on what later happens to the memory behind d->pwfx.
        reinterpret_cast<std::vector<std::vector<uint8_t>>*>(instance)->emplace_back(bytes, bytes + d->cbwfx);
        return TRUE;
    };
    EXPECT_EQ(acmFormatEnumA(driver, &details, callback, reinterpret_cast<DWORD_PTR>(&formats), flags), MMSYSERR_NOERROR);
    EXPECT_EQ(details.cbwfx, size) << "the buffer size is given back after the enumeration";
    return formats;
}

// The reference points into the record's own bytes: the vector must hold at least a WAVEFORMATEX
// and must outlive the reference.
const WAVEFORMATEX& Head(const std::vector<uint8_t>& record) { return *reinterpret_cast<const WAVEFORMATEX*>(record.data()); }

// Gives each test drivers that are closed for it and puts the standard driver list back
// afterwards, so a test that installs its own list doesn't affect the next one.
class AcmDrivers : public ::testing::Test {
protected:
    // The handle is noted in opened for TearDown, so callers must not close it themselves.
    HACMDRIVER OpenDriver(HACMDRIVERID id)
    {
        HACMDRIVER driver = nullptr;
        EXPECT_EQ(acmDriverOpen(&driver, id, 0), MMSYSERR_NOERROR);
        opened.push_back(driver);
        return driver;
    }
    // Runs even when an ASSERT has ended the test body early, so neither handles nor a replaced
    // list are left behind.
    void TearDown() override
    {
        for (HACMDRIVER driver : opened)
            EXPECT_EQ(acmDriverClose(driver, 0), MMSYSERR_NOERROR);
        AcmRestoreDrivers();
    }
    std::vector<HACMDRIVER> opened;
};

TEST_F(AcmDrivers, EnumeratesEachInstalledDriverOnceInOrder)
{
    std::vector<HACMDRIVERID> ids = EnumerateDrivers();
    // An ASSERT, because the lines below index ids[0] and ids[1].
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ShortName(ids[0]), "sonomill PCM");
    EXPECT_EQ(ShortName(ids[1]), "WMAudio");
    // The ids are compared, not just the names: a driver keeps its id from one enumeration to the
    // next while the list stays the same.
    EXPECT_EQ(EnumerateDrivers(), ids) << "the order is fixed";
    EXPECT_EQ(EnumerateDrivers(0, 1).size(), 1u) << "FALSE from the callback ends the enumeration";

    ACMDRIVERDETAILSA details{};
    // The full structure size is accepted here and ACMDRIVERDETAILSA_SIZE32 in ShortName; 100
    // below is refused.
    details.cbStruct = sizeof details;
    ASSERT_EQ(acmDriverDetailsA(ids[1], &details, 0), MMSYSERR_NOERROR);
    EXPECT_STREQ(details.szLongName, "Windows Media Audio");
    EXPECT_EQ(details.cFormatTags, 1u);
    EXPECT_EQ(details.fccType, ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC);
    details.cbStruct = 100;
    EXPECT_EQ(acmDriverDetailsA(ids[1], &details, 0), MMSYSERR_INVALPARAM);
    // A non-null pointer that no enumeration handed out has to be recognised as a foreign id.
    EXPECT_EQ(acmDriverDetailsA(reinterpret_cast<HACMDRIVERID>(&details), &details, 0), MMSYSERR_INVALHANDLE);

    DWORD count = 0;
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_COUNT_DRIVERS, &count), MMSYSERR_NOERROR);
    EXPECT_EQ(count, 2u);
    // An unknown metric and a missing result pointer give different errors, so callers can tell an
    // unsupported question from a wrong call.
    EXPECT_EQ(acmMetrics(nullptr, 9999, &count), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, nullptr), MMSYSERR_INVALPARAM);
}

TEST_F(AcmDrivers, ConversionDriverListsTheDecodableTags)
{
    // The conversion driver is the first in the fixed order, the Windows Media one the second.
    HACMDRIVER pcm = OpenDriver(EnumerateDrivers()[0]);
    std::vector<DWORD> tags = Tags(pcm);
    // Looks for each tag separately, so further tags in the list are allowed as long as the
    // ascending order checked below holds.
    for (DWORD tag : {WAVE_FORMAT_PCM, WAVE_FORMAT_ADPCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW,
                      WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_GSM610, WAVE_FORMAT_MPEG, WAVE_FORMAT_MPEGLAYER3})
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << "tag " << tag;
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));

    // The filter fixes channels and rate. The bit depth isn't among the flags, so its 0 is ignored
    // and both widths come back.
    auto stereo44 = Formats(pcm, WAVE_FORMAT_PCM, ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NCHANNELS |
                                                      ACM_FORMATENUMF_NSAMPLESPERSEC,
                            {0, 2, 44100, 0, 0, 0, 0});
    ASSERT_EQ(stereo44.size(), 2u); // 8 and 16 bits
    for (const auto& record : stereo44) {
        EXPECT_EQ(Head(record).nChannels, 2);
        EXPECT_EQ(Head(record).nSamplesPerSec, 44100u);
        // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes a frame, and of 8 bits 2 bytes.
        EXPECT_EQ(Head(record).nBlockAlign, 2 * Head(record).wBitsPerSample / 8);
    }
}

// The encoder's own block alignment and extradata for a format.
bool OpenWmaEncoder(const WAVEFORMATEX& format, int& blockAlign, std::vector<uint8_t>& extradata)
{
    // An FFmpeg built without this encoder gives false, which fails the calling test instead of
    // skipping the comparison.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec)
        return false;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = static_cast<int>(format.nSamplesPerSec);
    av_channel_layout_default(&context->ch_layout, format.nChannels);
    // The encoder works on planar float samples, and avcodec_open2 refuses a sample format the
    // codec doesn't list.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // The record counts bytes and FFmpeg bits: 8000 bytes a second become 64000 bit/s.
    context->bit_rate = static_cast<int64_t>(format.nAvgBytesPerSec) * 8;
    bool ok = avcodec_open2(context, codec, nullptr) == 0;
    if (ok) {
        // Both values are set while the encoder opens, so they can be read only now, and must be
        // copied before the context is freed. After a failed open the outputs stay untouched.
        blockAlign = context->block_align;
        extradata.assign(context->extradata, context->extradata + context->extradata_size);
    }
    avcodec_free_context(&context);
    return ok;
}

TEST_F(AcmDrivers, WindowsMediaAudioDriverListsWhatTheEncoderTakes)
{
    HACMDRIVER wma = OpenDriver(EnumerateDrivers()[1]);
    ASSERT_EQ(Tags(wma), std::vector<DWORD>{WAVE_FORMAT_WMAUDIO2});
    auto formats = Formats(wma, WAVE_FORMAT_WMAUDIO2);
    // Equal counts let the loop below compare the two lists index by index, so their order must
    // agree as well.
    ASSERT_EQ(formats.size(), AcmWmaFormats().size());

    std::set<std::tuple<DWORD, WORD, DWORD>> offered; // rate, channels, bit/s
    for (size_t i = 0; i < formats.size(); ++i) {
        const auto& record = formats[i];
        const WAVEFORMATEX& format = Head(record);
        SCOPED_TRACE(std::to_string(format.nSamplesPerSec) + " Hz " + std::to_string(format.nChannels) + " ch " +
                     std::to_string(format.nAvgBytesPerSec * 8) + " bit/s");
        EXPECT_EQ(record, std::vector<uint8_t>(AcmWmaFormats()[i].Bytes(), AcmWmaFormats()[i].Bytes() + AcmWmaFormats()[i].Size()));
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_WMAUDIO2);
        // 1 kbit/s is 125 bytes a second: 4000 bytes are 32 kbit/s, while 4003 would leave a
        // remainder of 3.
        EXPECT_EQ(format.nAvgBytesPerSec % 125, 0u) << "a whole kbit/s";
        int blockAlign = 0;
        std::vector<uint8_t> extradata;
        ASSERT_TRUE(OpenWmaEncoder(format, blockAlign, extradata));
        EXPECT_EQ(format.nBlockAlign, blockAlign);
        // What follows the fixed head must be the encoder's extradata byte for byte, since a
        // decoder is set up from it.
        EXPECT_EQ(std::vector<uint8_t>(record.begin() + sizeof(WAVEFORMATEX), record.end()), extradata);
        offered.emplace(format.nSamplesPerSec, format.nChannels, format.nAvgBytesPerSec * 8);
    }
    // A set drops duplicates, so it would be smaller than the list if a combination of rate,
    // channels and bitrate came twice.
    EXPECT_EQ(offered.size(), formats.size()) << "each combination once";

    // The usual combinations.
    for (DWORD rate : {44100u, 48000u})
        for (DWORD kbps : {32u, 48u, 64u, 96u, 128u, 160u, 192u})
            EXPECT_TRUE(offered.count({rate, 2, kbps * 1000})) << rate << " Hz stereo " << kbps << " kbit/s";
    for (auto [rate, channels, kbps] : {std::tuple{8000u, 1, 24u}, {8000u, 1, 32u}, {11025u, 1, 32u}, {16000u, 1, 32u},
                                        {22050u, 1, 32u}, {22050u, 2, 48u}, {32000u, 2, 64u}, {44100u, 1, 64u}})
        EXPECT_TRUE(offered.count({rate, static_cast<WORD>(channels), kbps * 1000}))
            << rate << " Hz, " << channels << " ch, " << kbps << " kbit/s";
    // Nothing the encoder refuses, nor bitrates above the PCM they code.
    EXPECT_FALSE(offered.count({44100, 2, 16000}));
    // 16-bit mono PCM at 8000 Hz takes 128000 bit/s, far less than these 320000.
    EXPECT_FALSE(offered.count({8000, 1, 320000}));
}

// Builds a WMA record for a test driver. cbSize is passed as 0 and ends up as the number of extra
// bytes, as the checks on formats[1] and formats[2] show.
AcmFormatRecord Wma(DWORD rate, WORD channels, DWORD bytesPerSecond, WORD blockAlign, std::vector<uint8_t> extra = {})
{
    return AcmFormatRecord({WAVE_FORMAT_WMAUDIO2, channels, rate, bytesPerSecond, blockAlign, 16, 0}, extra);
}

TEST_F(AcmDrivers, TestDriversReplaceTheInstalledOnes)
{
    // Taken before the list is replaced, so the end of the test can show that the old id has
    // expired while the handle opened from it has not.
    HACMDRIVERID standardWma = EnumerateDrivers()[1];
    HACMDRIVER stillOpen = OpenDriver(standardWma);

    AcmDriverDescription first = AcmDriverDescription::WithFormats("first", {Wma(22050, 2, 4000, 371)});
    AcmDriverDescription disabled = AcmDriverDescription::WithFormats("disabled", {Wma(44100, 2, 8000, 371)});
    disabled.enabled = false;
    // The extra bytes number 3, 2 and 0, so the largest record isn't the last one, and the PCM
    // entry gives the driver a second tag.
    AcmDriverDescription second = AcmDriverDescription::WithFormats(
        "second", {Wma(44100, 2, 8000, 371, {1, 2, 3}), Wma(44100, 2, 8031, 742, {4, 5}), Wma(44100, 2, 8032, 742),
                   AcmFormatRecord({WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0})});
    // Stands in the list like the others, but both asking for its details and opening it fail,
    // each with its own code.
    AcmDriverDescription broken = AcmDriverDescription::WithFormats("broken", {});
    broken.openResult = MMSYSERR_NOMEM;
    broken.detailsResult = MMSYSERR_ERROR;
    AcmReplaceDrivers({first, disabled, second, broken});

    std::vector<HACMDRIVERID> ids = EnumerateDrivers();
    // Four drivers were installed and the disabled one is left out, so ids[2] is the broken one: a
    // driver that cannot be opened is still enumerated.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ShortName(ids[0]), "first");
    EXPECT_EQ(ShortName(ids[1]), "second");
    ACMDRIVERDETAILSA details{};
    details.cbStruct = ACMDRIVERDETAILSA_SIZE32;
    EXPECT_EQ(acmDriverDetailsA(ids[2], &details, 0), MMSYSERR_ERROR);
    HACMDRIVER none = nullptr;
    EXPECT_EQ(acmDriverOpen(&none, ids[2], 0), MMSYSERR_NOMEM);
    EXPECT_EQ(none, nullptr);
    // The flag adds the disabled driver to the enabled ones instead of listing the disabled ones
    // alone.
    EXPECT_EQ(EnumerateDrivers(ACM_DRIVERENUMF_DISABLED).size(), 4u);

    HACMDRIVER driver = OpenDriver(ids[1]);
    // Three records share the WMA tag, yet it is listed once; the tags come in the order of the
    // records.
    EXPECT_EQ(Tags(driver), (std::vector<DWORD>{WAVE_FORMAT_WMAUDIO2, WAVE_FORMAT_PCM}));
    auto formats = Formats(driver, WAVE_FORMAT_WMAUDIO2);
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(Head(formats[0]).nAvgBytesPerSec, 8000u);
    EXPECT_EQ(Head(formats[1]).nBlockAlign, 742);
    EXPECT_EQ(std::vector<uint8_t>(formats[0].begin() + sizeof(WAVEFORMATEX), formats[0].end()),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Head(formats[1]).cbSize, 2);
    EXPECT_EQ(Head(formats[2]).cbSize, 0);
    DWORD size = 0;
    ASSERT_EQ(acmMetrics(reinterpret_cast<HACMOBJ>(driver), ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // The maximum is taken over the driver's formats: the first record's 3 extra bytes decide it.
    EXPECT_EQ(size, sizeof(WAVEFORMATEX) + 3);

    // A buffer too small for the formats is refused.
    std::vector<uint8_t> small(sizeof(WAVEFORMATEX));
    reinterpret_cast<WAVEFORMATEX*>(small.data())->wFormatTag = WAVE_FORMAT_WMAUDIO2;
    ACMFORMATDETAILSA request{};
    request.cbStruct = ACMFORMATDETAILSA_SIZE32;
    request.pwfx = reinterpret_cast<WAVEFORMATEX*>(small.data());
    // The head alone would hold the third WMA format, but the first needs 3 bytes more, and that
    // is enough to refuse the request.
    request.cbwfx = static_cast<DWORD>(small.size());
    auto never = [](HACMDRIVERID, LPACMFORMATDETAILSA, DWORD_PTR, DWORD) -> BOOL { return TRUE; };
    EXPECT_EQ(acmFormatEnumA(driver, &request, never, 0, ACM_FORMATENUMF_WFORMATTAG), MMSYSERR_INVALPARAM);

    // The replaced list's ids are gone; a driver opened before still works.
    EXPECT_EQ(acmDriverDetailsA(standardWma, &details, 0), MMSYSERR_INVALHANDLE);
    // An open handle doesn't depend on the installed list, so it still reports the tags of the
    // driver it was opened from.
    EXPECT_EQ(Tags(stillOpen), std::vector<DWORD>{WAVE_FORMAT_WMAUDIO2});

    // TearDown calls this again, so restoring a list that is already the standard one has to be
    // harmless.
    AcmRestoreDrivers();
    EXPECT_EQ(EnumerateDrivers().size(), 2u);
    EXPECT_EQ(ShortName(EnumerateDrivers()[1]), "WMAudio");
}

} // namespace
