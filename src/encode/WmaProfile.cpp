/*
 * Builds a Windows Media profile with a single audio stream. BuildWmaProfile makes an empty
 * profile and names it, AddAudioStream looks up the matching codec format and describes it as a
 * media type, and ConfigureStream puts that on the new stream before it is added. Each function
 * releases the interfaces it acquired on success and failure alike, except the finished profile,
 * which goes to the caller.
 */
#include "encode/WmaProfile.h"

#include "encode/AcmFormatFinder.h"

namespace sonomill {

namespace {

// Windows Media stream numbers start at 1; 0 is not valid.
constexpr WORD kAudioStreamNumber = 1;
constexpr const WCHAR* kProfileName = u"Custom Profile";
constexpr const WCHAR* kStreamName = u"Audio Stream";
constexpr const WCHAR* kConnectionName = u"Audio";

} // namespace

HRESULT ConfigureStream(IWMStreamConfig* stream, WORD streamNumber, const WCHAR* streamName,
                        const WCHAR* connectionName, DWORD bitrate, WM_MEDIA_TYPE* mediaType)
{
    HRESULT status = stream->SetStreamNumber(streamNumber);
    if (FAILED(status))
        return status;
    status = stream->SetStreamName(streamName);
    if (FAILED(status))
        return status;
    status = stream->SetConnectionName(connectionName);
    if (FAILED(status))
        return status;
    status = stream->SetBitrate(bitrate);
    if (FAILED(status))
        return status;
    // The media type is set through a second interface of the same stream object. That reference
    // is released whatever SetMediaType returns.
    IWMMediaProps* props = nullptr;
    status = stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    if (FAILED(status))
        return status;
    status = props->SetMediaType(mediaType);
    props->Release();
    return status;
}

HRESULT AddAudioStream(IWMProfile* profile, const WmaProfileRequest& request)
{
    AcmFormatFinder finder;
    HRESULT found = finder.FindFormat(request.formatTag, request.bitrate, request.sampleRate, request.channels);
    const WAVEFORMATEX* best = finder.Best();
    // A failed search and an empty result give the same code; the finder's own status is not
    // passed on.
    if (FAILED(found) || !best)
        return NS_E_AUDIO_CODEC_NOT_INSTALLED;

    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WaveFormatSubtype(best->wFormatTag);
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = best->nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.pUnk = nullptr;
    // The codec's extra bytes follow the structure and must be counted: 18 bytes plus a cbSize of
    // 10 makes 28.
    type.cbFormat = sizeof(WAVEFORMATEX) + best->cbSize;
    // Borrowed, not copied, so `finder` has to stay in scope until the stream is configured and
    // added.
    type.pbFormat = reinterpret_cast<BYTE*>(const_cast<WAVEFORMATEX*>(best));

    IWMStreamConfig* stream = nullptr;
    HRESULT status = profile->CreateNewStream(WMMEDIATYPE_Audio, &stream);
    if (FAILED(status))
        return status;
    // The stream carries the codec format's own bitrate, not the figure asked for.
    status = ConfigureStream(stream, kAudioStreamNumber, kStreamName, kConnectionName, best->nAvgBytesPerSec * 8,
                             &type);
    if (SUCCEEDED(status))
        status = profile->AddStream(stream);
    stream->Release();
    return status;
}

// Writes *result only on success, so the caller's pointer keeps its old value on failure.
HRESULT BuildWmaProfile(const WmaProfileRequest* request, IWMProfile** result)
{
    if (!request || !result)
        return E_INVALIDARG;
    IWMProfileManager* manager = nullptr;
    HRESULT status = WMCreateProfileManager(&manager);
    if (FAILED(status))
        return status;
    IWMProfile* profile = nullptr;
    status = manager->CreateEmptyProfile(WMT_VER_4_0, &profile);
    if (SUCCEEDED(status))
        status = profile->SetName(kProfileName);
    if (SUCCEEDED(status))
        status = AddAudioStream(profile, *request);
    if (FAILED(status)) {
        // Still null when CreateEmptyProfile itself failed.
        if (profile)
            profile->Release();
        manager->Release();
        return status;
    }
    *result = profile;
    manager->Release();
    return status;
}

} // namespace sonomill
