// The interface of the MP3 encoder library lame_enc.so: the configuration
// record, the result codes, the stream handle, the version record and the
// six entry points, as the library exports them and its callers look them up
// by name. This file is the only thing the library and its callers share.
//
// How a caller uses it (one MP3 file):
//   1. fill a BE_CONFIG (dwConfig BE_CONFIG_LAME, the LHV1 fields) and call
//      beInitStream, which reports the chunk size and the output area needed;
//   2. call beEncodeChunk for every chunk of interleaved 16-bit PCM, at most
//      samplesPerChunk samples each, and write the bytes it reports;
//   3. call beDeinitStream for the last frames, write them, beCloseStream;
//   4. close the file; if bWriteVBRHeader was set, call beWriteVBRHeader with
//      the file's path so that the library fills in its tag frame. This holds
//      for CBR as for VBR: a CBR stream with bWriteVBRHeader starts with an
//      Info frame (a Xing header named "Info" and a LAME tag), which gives
//      players the exact length, and gapless decoders the encoder delay and
//      padding to remove, as `lame -b N` writes it.
//
// Threads: every entry point may be called from any thread. Calls on one
// stream are serialised by the library; different streams are independent,
// except that beWriteVBRHeader uses the tag frame of the stream that was
// closed last in the process.
//
// All calls return their failures; none throws, logs or aborts.
#pragma once

#include "win32/Paths.h"
#include "win32/WinTypes.h"

#include <cstddef>
#include <cstdint>

// ---- the library ----------------------------------------------------------

// File name of the library, loaded at run time from the encoder directory.
inline constexpr const char* LAME_ENC_LIBRARY_NAME = kEncoderLibraryName;

// ---- result codes ---------------------------------------------------------

using BE_ERR = DWORD;

constexpr BE_ERR BE_ERR_SUCCESS = 0;
// The record is not a BE_CONFIG_LAME record.
constexpr BE_ERR BE_ERR_INVALID_FORMAT = 1;
// A field of the record, or an argument, is out of range or null.
constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 2;
// The library could not create another stream (out of memory).
constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 3;
// The handle names no open stream.
constexpr BE_ERR BE_ERR_INVALID_HANDLE = 4;
// The encoder's output did not fit in minOutputBytes.
constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 5;
// beWriteVBRHeader: no tag frame is kept, or the file could not be opened,
// read or written, or does not start with the frame kept for it.
constexpr BE_ERR BE_ERR_VBR_HEADER = 6;

// ---- stream handle --------------------------------------------------------

// An open encoder stream: an opaque pointer-sized number, never 0. Numbers
// count up, so the handle of a closed stream does not name a later one.
using HBE_STREAM = UINT_PTR;

// ---- configuration record -------------------------------------------------

// dwConfig: the only record form the library takes.
constexpr DWORD BE_CONFIG_MP3 = 0; // the old fixed form, refused
constexpr DWORD BE_CONFIG_LAME = 256;

// dwStructVersion and dwStructSize of the LHV1 form.
constexpr DWORD CURRENT_STRUCT_VERSION = 1;
constexpr DWORD CURRENT_STRUCT_SIZE = 331;

// nMode: MPEG channel modes. Mono streams take one channel, the others two.
constexpr LONG BE_MP3_MODE_STEREO = 0;
constexpr LONG BE_MP3_MODE_JSTEREO = 1;
constexpr LONG BE_MP3_MODE_DUALCHANNEL = 2;
constexpr LONG BE_MP3_MODE_MONO = 3;

// dwMpegVersion. Informative only: the output rate decides the version.
constexpr DWORD MPEG2 = 0;
constexpr DWORD MPEG1 = 1;

// dwThreads: the most worker threads one stream takes.
constexpr DWORD BE_MAX_THREADS = 64;

// nVbrMethod: the library encodes VBR with libmp3lame's default method.
constexpr INT VBR_METHOD_DEFAULT = 0;

#pragma pack(push, 1)
// The encoder settings in the LHV1 form: 331 bytes, little-endian, packed.
struct BE_CONFIG {
    DWORD dwConfig;        // BE_CONFIG_LAME
    DWORD dwStructVersion; // CURRENT_STRUCT_VERSION
    DWORD dwStructSize;    // CURRENT_STRUCT_SIZE
    DWORD dwSampleRate;    // rate of the PCM given to beEncodeChunk, in Hz
    DWORD dwReSampleRate;  // rate of the MP3, in Hz; 0: dwSampleRate
    LONG nMode;            // BE_MP3_MODE_*
    DWORD dwBitrate;       // CBR: the bitrate in kbit/s; VBR: the minimum (0: none)
    DWORD dwMaxBitrate;    // VBR: the maximum in kbit/s (0: none); unused for CBR.
                           // VBR bounds beyond the output's MPEG version are
                           // brought within its range.
    LONG nPreset;          // accepted, not used: the encoder runs at its own defaults
    DWORD dwMpegVersion;   // MPEG1 or MPEG2, informative
    DWORD dwPsyModel;      // accepted, not used
    DWORD dwEmphasis;      // 0 none, 1 50/15 microseconds, 3 CCITT J.17
    BOOL bPrivate;         // the private bit of every frame header
    BOOL bCRC;             // a CRC in every frame
    BOOL bCopyright;       // the copyright bit
    BOOL bOriginal;        // the original bit
    BOOL bWriteVBRHeader;  // leave room for the Xing/LAME tag frame and keep it
                           // (VBR: "Xing"; CBR: "Info"); the LAME tag records the
                           // encoder delay and padding
    BOOL bEnableVBR;       // VBR at nVBRQuality instead of CBR
    INT nVBRQuality;       // 0 (best) to 9, as lame -V
    DWORD dwVbrAbr_bps;    // accepted, not used (no ABR)
    INT nVbrMethod;        // VBR_METHOD_DEFAULT
    BOOL bNoRes;           // no bit reservoir
    BOOL bStrictIso;       // strict ISO compliance
    WORD nQuality;         // accepted, not used: the encoder runs at its own defaults
    DWORD dwThreads;       // extension: 0 or 1 encodes on the calling thread;
                           // 2..BE_MAX_THREADS encodes the stream on that many
                           // worker threads (ParallelStream.h); the bytes do
                           // not depend on the count
    BYTE btReserved[233];  // zero
};
#pragma pack(pop)

// The channels a stream takes, interleaved, in beEncodeChunk: one for a mono
// stream, two for every other mode.
inline int BeInputChannels(const BE_CONFIG& config) { return config.nMode == BE_MP3_MODE_MONO ? 1 : 2; }

static_assert(offsetof(BE_CONFIG, dwConfig) == 0);
static_assert(offsetof(BE_CONFIG, dwStructVersion) == 4);
static_assert(offsetof(BE_CONFIG, dwStructSize) == 8);
static_assert(offsetof(BE_CONFIG, dwSampleRate) == 12);
static_assert(offsetof(BE_CONFIG, dwReSampleRate) == 16);
static_assert(offsetof(BE_CONFIG, nMode) == 20);
static_assert(offsetof(BE_CONFIG, dwBitrate) == 24);
static_assert(offsetof(BE_CONFIG, dwMaxBitrate) == 28);
static_assert(offsetof(BE_CONFIG, nPreset) == 32);
static_assert(offsetof(BE_CONFIG, dwMpegVersion) == 36);
static_assert(offsetof(BE_CONFIG, dwPsyModel) == 40);
static_assert(offsetof(BE_CONFIG, dwEmphasis) == 44);
static_assert(offsetof(BE_CONFIG, bPrivate) == 48);
static_assert(offsetof(BE_CONFIG, bCRC) == 52);
static_assert(offsetof(BE_CONFIG, bCopyright) == 56);
static_assert(offsetof(BE_CONFIG, bOriginal) == 60);
static_assert(offsetof(BE_CONFIG, bWriteVBRHeader) == 64);
static_assert(offsetof(BE_CONFIG, bEnableVBR) == 68);
static_assert(offsetof(BE_CONFIG, nVBRQuality) == 72);
static_assert(offsetof(BE_CONFIG, dwVbrAbr_bps) == 76);
static_assert(offsetof(BE_CONFIG, nVbrMethod) == 80);
static_assert(offsetof(BE_CONFIG, bNoRes) == 84);
static_assert(offsetof(BE_CONFIG, bStrictIso) == 88);
static_assert(offsetof(BE_CONFIG, nQuality) == 92);
static_assert(offsetof(BE_CONFIG, dwThreads) == 94);
static_assert(offsetof(BE_CONFIG, btReserved) == 98);
static_assert(sizeof(BE_CONFIG) == CURRENT_STRUCT_SIZE);

// ---- version record -------------------------------------------------------

#pragma pack(push, 1)
struct BE_VERSION {
    BYTE byDLLMajorVersion; // this library's interface version
    BYTE byDLLMinorVersion;
    BYTE byMajorVersion; // the encoder engine's version (libmp3lame)
    BYTE byMinorVersion;
    BYTE byDay; // release date of this library
    BYTE byMonth;
    WORD wYear;
    char zHomepage[129]; // the engine's home page, NUL-terminated
    BYTE byAlphaLevel;   // nonzero for an alpha release of the engine
    BYTE byBetaLevel;    // nonzero for a beta release of the engine
    BYTE byMMXEnabled;   // always 0
    BYTE btReserved[125];
};
#pragma pack(pop)

static_assert(offsetof(BE_VERSION, wYear) == 6);
static_assert(offsetof(BE_VERSION, zHomepage) == 8);
static_assert(offsetof(BE_VERSION, byAlphaLevel) == 137);
static_assert(offsetof(BE_VERSION, btReserved) == 140);
static_assert(sizeof(BE_VERSION) == 265);

// ---- entry points ---------------------------------------------------------
// Exported undecorated (extern "C"); look them up with these names.

inline constexpr const char TEXT_BEVERSION[] = "beVersion";
inline constexpr const char TEXT_BEINITSTREAM[] = "beInitStream";
inline constexpr const char TEXT_BEENCODECHUNK[] = "beEncodeChunk";
inline constexpr const char TEXT_BEDEINITSTREAM[] = "beDeinitStream";
inline constexpr const char TEXT_BECLOSESTREAM[] = "beCloseStream";
inline constexpr const char TEXT_BEWRITEVBRHEADER[] = "beWriteVBRHeader";

// beVersion(version): fills the caller's record. A null pointer is ignored.
using BEVERSION = void (*)(BE_VERSION* version);

// beInitStream(config, samplesPerChunk, minOutputBytes, stream): opens an
// encoder stream with the settings of `config` (read during the call only).
// On success *samplesPerChunk is the number of 16-bit samples, all channels
// together, one beEncodeChunk call takes at most (1152 x channels for MPEG-1
// output rates, 576 x channels for MPEG-2 and 2.5), *minOutputBytes the size
// of the output area every beEncodeChunk and beDeinitStream call needs, and
// *stream the new stream, owned by the caller until beCloseStream.
// Failure: BE_ERR_INVALID_FORMAT for a dwConfig other than BE_CONFIG_LAME;
// BE_ERR_INVALID_FORMAT_PARAMETERS for a null pointer or a field out of range
// (struct version or size, mode, an input rate of 0, an output rate that is
// no MPEG rate, a CBR bitrate not in the output's MPEG version's table or
// above 64 kbit/s at the MPEG-2.5 rates (libmp3lame's limit), a VBR
// bound that is no Layer III bitrate or a minimum above the maximum, a VBR
// quality outside 0..9, a VBR method other than VBR_METHOD_DEFAULT, an
// emphasis of 2 or more than 3); BE_ERR_NO_MORE_HANDLES when the
// encoder cannot be created. *stream is 0 after any failure (when not null).
using BEINITSTREAM = BE_ERR (*)(BE_CONFIG* config, DWORD* samplesPerChunk, DWORD* minOutputBytes,
                                HBE_STREAM* stream);

// beEncodeChunk(stream, sampleCount, samples, out, outBytes): encodes
// `sampleCount` interleaved samples (left first; plain samples for mono), at
// most samplesPerChunk and, for two channels, an even number. Writes at most
// minOutputBytes bytes to `out` and their count to *outBytes (0 is normal:
// the encoder buffers). `samples` may be null when sampleCount is 0.
// Failure: BE_ERR_INVALID_HANDLE; BE_ERR_INVALID_FORMAT_PARAMETERS for a null
// pointer, too many samples, an odd count for two channels or a flushed
// stream (nothing is taken in); BE_ERR_BUFFER_TOO_SMALL when the encoder's
// output did not fit (the stream is then unusable: close it). *outBytes is 0
// after any failure (when not null).
using BEENCODECHUNK = BE_ERR (*)(HBE_STREAM stream, DWORD sampleCount, const int16_t* samples, BYTE* out,
                                 DWORD* outBytes);

// beDeinitStream(stream, out, outBytes): flushes the encoder: the last
// frames, at most minOutputBytes bytes, go to `out` and their count to
// *outBytes. Takes the tag frame for beWriteVBRHeader when the stream was
// opened with bWriteVBRHeader. Later beEncodeChunk or beDeinitStream calls on
// the stream fail with BE_ERR_INVALID_FORMAT_PARAMETERS.
// Failure: BE_ERR_INVALID_HANDLE, BE_ERR_INVALID_FORMAT_PARAMETERS (null
// pointer), BE_ERR_BUFFER_TOO_SMALL; *outBytes is then 0.
using BEDEINITSTREAM = BE_ERR (*)(HBE_STREAM stream, BYTE* out, DWORD* outBytes);

// beCloseStream(stream): releases the stream; the handle is invalid after.
// The stream's tag frame (or none) becomes the one beWriteVBRHeader writes.
// Failure: BE_ERR_INVALID_HANDLE.
using BECLOSESTREAM = BE_ERR (*)(HBE_STREAM stream);

// beWriteVBRHeader(utf8Path): writes the tag frame of the last closed stream
// over the first frame of the finished MP3 file at `utf8Path` (the frame the
// encoder left for it), and forgets the frame once written. The file is
// opened for reading and writing, never created, and closed before the call
// returns.
// A CBR stream whose frames are too short to hold the tag frame (below about
// 56 kbit/s at 44.1 kHz) has none, as libmp3lame writes it: then the call
// succeeds and leaves the file as it is.
// Failure: BE_ERR_INVALID_FORMAT_PARAMETERS for a null path;
// BE_ERR_VBR_HEADER when no tag frame is kept (the last stream was opened
// without bWriteVBRHeader, or was not flushed), or the file is missing,
// unwritable, or does not start with a frame of the tag frame's kind; the
// file is then unchanged.
using BEWRITEVBRHEADER = BE_ERR (*)(const char* utf8Path);
