/*
 * Holds a media type as a header record plus a vector that owns the format block; the header's own
 * pbFormat stays null. Set checks a caller's record and copies it in, and Get writes it out as one
 * flat block. ReadFrom asks another object for the size, then for the data, and hands the result
 * to Set, so types from elsewhere meet the same checks.
 */
#include "wmf/MediaType.h"

#include <cstring>
#include <memory>

namespace wmf {

namespace {

// A type read from another object is refused beyond this size.
constexpr DWORD kLargestMediaType = 1 << 20;

} // namespace

MediaType::MediaType() : header{} {}

MediaType MediaType::Empty(const GUID& major)
{
    MediaType type;
    type.header.majortype = major;
    return type;
}

MediaType MediaType::Wave(const WAVEFORMATEX& format)
{
    MediaType type;
    type.header.majortype = WMMEDIATYPE_Audio;
    type.header.subtype = WaveFormatSubtype(format.wFormatTag);
    type.header.bFixedSizeSamples = TRUE;
    type.header.bTemporalCompression = FALSE;
    type.header.lSampleSize = format.nBlockAlign;
    type.header.formattype = WMFORMAT_WaveFormatEx;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&format);
    // The extra bytes are read from directly behind `format`, so a caller with a nonzero cbSize
    // must pass the head of a longer block: cbSize 2 copies 18 + 2 = 20 bytes.
    type.format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format.cbSize);
    type.header.cbFormat = static_cast<ULONG>(type.format.size());
    return type;
}

WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits) { return MakeUncompressedFormat(channels, rate, bits); }

bool IsUsablePcm(const MediaType& type, WORD mostChannels, bool eightBits)
{
    const WAVEFORMATEX* wave = type.Wave();
    // Goes by the format block's tag, not by the subtype. Stereo at 16 bits needs a block size of
    // 2 * 16 / 8 = 4.
    return type.Major() == WMMEDIATYPE_Audio && wave && wave->wFormatTag == WAVE_FORMAT_PCM &&
           (wave->wBitsPerSample == 16 || (eightBits && wave->wBitsPerSample == 8)) && wave->nChannels >= 1 &&
           wave->nChannels <= mostChannels && wave->nSamplesPerSec >= 1000 && wave->nSamplesPerSec <= 384000 &&
           wave->nBlockAlign == wave->nChannels * wave->wBitsPerSample / 8;
}

MediaType MediaType::Pcm(DWORD rate, WORD channels, WORD bits)
{
    return Wave(PcmFormat(rate, channels, bits));
}

HRESULT MediaType::Get(WM_MEDIA_TYPE* type, DWORD* size) const
{
    if (!size)
        return E_POINTER;
    DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format.size());
    if (!type) {
        *size = needed;
        return S_OK;
    }
    if (*size < needed) {
        *size = needed;
        return ASF_E_BUFFERTOOSMALL;
    }
    *type = header;
    type->pUnk = nullptr;
    type->cbFormat = static_cast<ULONG>(format.size());
    type->pbFormat = nullptr;
    if (!format.empty()) {
        // Points into the caller's own buffer, so record and format bytes are freed together.
        type->pbFormat = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
        std::memcpy(type->pbFormat, format.data(), format.size());
    }
    *size = needed;
    return S_OK;
}

HRESULT MediaType::Set(const WM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    if (type->cbFormat > kLargestMediaType || (type->cbFormat > 0 && !type->pbFormat))
        return E_INVALIDARG;
    if (type->formattype == WMFORMAT_WaveFormatEx) {
        if (type->cbFormat < sizeof(WAVEFORMATEX))
            return E_INVALIDARG;
        WAVEFORMATEX wave;
        // Copied out first, as pbFormat need not be aligned for a WAVEFORMATEX.
        std::memcpy(&wave, type->pbFormat, sizeof wave);
        // A block of 18 bytes whose cbSize says 22 would need 40, and is refused.
        if (sizeof(WAVEFORMATEX) + wave.cbSize > type->cbFormat)
            return E_INVALIDARG;
    }
    // Nothing is changed before this point, so a refused record leaves the old type in place.
    header = *type;
    header.pUnk = nullptr;
    header.pbFormat = nullptr;
    format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return S_OK;
}

HRESULT MediaType::ReadFrom(IWMMediaProps* props)
{
    if (!props)
        return E_INVALIDARG;
    DWORD size = 0;
    HRESULT hr = props->GetMediaType(nullptr, &size);
    if (FAILED(hr))
        return hr;
    if (size < sizeof(WM_MEDIA_TYPE) || size > kLargestMediaType + sizeof(WM_MEDIA_TYPE))
        return E_INVALIDARG;
    // Whole WM_MEDIA_TYPE records, so the buffer is aligned for one.
    size_t records = (size + sizeof(WM_MEDIA_TYPE) - 1) / sizeof(WM_MEDIA_TYPE);
    std::unique_ptr<WM_MEDIA_TYPE[]> buffer(new (std::nothrow) WM_MEDIA_TYPE[records]);
    if (!buffer)
        return E_OUTOFMEMORY;
    // The whole buffer, rounded up: one record plus 18 bytes gives two records, so a little more
    // than asked for is on offer.
    DWORD filled = static_cast<DWORD>(records * sizeof(WM_MEDIA_TYPE));
    hr = props->GetMediaType(buffer.get(), &filled);
    if (FAILED(hr))
        return hr;
    return Set(buffer.get());
}

const WAVEFORMATEX* MediaType::Wave() const
{
    if (header.formattype != WMFORMAT_WaveFormatEx || format.size() < sizeof(WAVEFORMATEX))
        return nullptr;
    // Borrowed from the vector: it goes stale when this type is set again or destroyed.
    return reinterpret_cast<const WAVEFORMATEX*>(format.data());
}

} // namespace wmf
