// A media type with its format block, as the runtime's objects hold it.
// Internal.
#pragma once

#include <vector>

#include "wmf/Wmf.h"

namespace wmf {

class MediaType {
public:
    // Major type GUID_NULL, no format block.
    MediaType();
    // A type of major type `major` with no subtype and no format block.
    static MediaType Empty(const GUID& major);
    // Audio of wave-format subtype, WMFORMAT_WaveFormatEx, a copy of
    // `format` and its cbSize extra bytes.
    static MediaType Wave(const WAVEFORMATEX& format);
    // Interleaved PCM; rate, channels and bits as given.
    static MediaType Pcm(DWORD rate, WORD channels, WORD bits);

    // IWMMediaProps::GetMediaType (see Wmf.h).
    HRESULT Get(WM_MEDIA_TYPE* type, DWORD* size) const;
    // IWMMediaProps::SetMediaType without the major type check: copies the
    // record and its block; E_INVALIDARG for a block that is absent though
    // announced, or a WAVEFORMATEX shorter than 18 bytes or its cbSize.
    HRESULT Set(const WM_MEDIA_TYPE* type);
    // Reads the media type of another object through its interface.
    HRESULT ReadFrom(IWMMediaProps* props);

    const GUID& Major() const { return header.majortype; }
    const GUID& Subtype() const { return header.subtype; }
    // The WAVEFORMATEX of a WMFORMAT_WaveFormatEx block (18 + cbSize bytes,
    // checked by Set), else null.
    const WAVEFORMATEX* Wave() const;

private:
    WM_MEDIA_TYPE header; // pbFormat unused
    std::vector<BYTE> format;
};

// Interleaved PCM the runtime converts: audio, WMFORMAT_WaveFormatEx, tag
// 1, 16 bits (or 8 when `eightBits`), 1 to `mostChannels` channels, 1000 to
// 384000 Hz and the block size these give.
bool IsUsablePcm(const MediaType& type, WORD mostChannels, bool eightBits);

// The wave format of an interleaved PCM type: tag 1, block and byte rate
// derived from rate, channels and bits.
WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits);

} // namespace wmf
