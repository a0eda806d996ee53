// The wave-format record that passes between every part of the library and
// the platform services, and the format tags the library names.
#pragma once

#include "win32/WinTypes.h"

#pragma pack(push, 1)
// 18 bytes, packed, as stored in a RIFF "fmt " chunk; cbSize extra bytes may
// follow the record in memory.
struct WAVEFORMATEX {
    WORD wFormatTag;       // format tag (1 PCM, 3 float, 0x55 MP3, ...)
    WORD nChannels;        // channel count
    DWORD nSamplesPerSec;  // sample frames per second
    DWORD nAvgBytesPerSec; // bytes per second
    WORD nBlockAlign;      // bytes per block (one frame for PCM)
    WORD wBitsPerSample;   // bits per sample, 0 for some compressed formats
    WORD cbSize;           // bytes of format-specific data after the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

constexpr WORD WAVE_FORMAT_UNKNOWN = 0x0000;
constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;
constexpr WORD WAVE_FORMAT_MPEG = 0x0050;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;
constexpr WORD WAVE_FORMAT_OGG_VORBIS_MODE1 = 0x674F; // the library's Ogg Vorbis output kind
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// An uncompressed record (PCM, or IEEE float with `tag` 3): block alignment
// and byte rate follow from the channels, rate and bits.
inline WAVEFORMATEX MakeUncompressedFormat(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM)
{
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}
