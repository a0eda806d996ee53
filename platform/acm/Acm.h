// The Audio Compression Manager calls the library makes, with the platform's
// names: PCM format suggestion, conversion streams between wave formats, and
// the enumeration of drivers and their formats.
//
// Built on FFmpeg: libavcodec decodes the compressed wave formats (the wave
// tag is looked up in FFmpeg's RIFF tag table), libswresample converts
// sample formats, channel counts and rates. Two drivers are installed, in
// this order: a PCM conversion driver (PCM, IEEE float and every decodable
// tag) and the Windows Media Audio formats driver, which lists the tag 0x161
// formats FFmpeg's wmav2 encoder accepts (see WmaFormatList.h).
//
// Threads: every call may be made from any thread. One stream handle is used
// by one thread at a time; different streams may be used on different threads
// at once. The driver calls may run on several threads at once.
//
// Failure: every call returns an MMRESULT, 0 for success; nothing throws,
// nothing logs. Handles that are not (or no longer) open give
// MMSYSERR_INVALHANDLE.
#pragma once

#include "win32/WaveFormat.h"
#include "win32/WinTypes.h"

// ---- results ----------------------------------------------------------------
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_BUSY = 513;
constexpr MMRESULT ACMERR_UNPREPARED = 514;

// ---- handles (opaque) ---------------------------------------------------------
struct AcmStreamTag;
struct AcmDriverTag;
struct AcmDriverIdTag;
struct AcmObjectTag;
using HACMSTREAM = AcmStreamTag*;
using HACMDRIVER = AcmDriverTag*;
using HACMDRIVERID = AcmDriverIdTag*;
using HACMOBJ = AcmObjectTag*; // any of the above, cast
using LPHACMSTREAM = HACMSTREAM*;
using LPHACMDRIVER = HACMDRIVER*;

// Filters are not supported; the record is only passed through (as null).
struct WAVEFILTER;
using LPWAVEFILTER = WAVEFILTER*;

// Sizes the records have in a 32-bit process. Callers fill cbStruct with
// these; the calls accept them as well as sizeof the record.
constexpr DWORD ACMSTREAMHEADER_SIZE32 = 84;
constexpr DWORD ACMDRIVERDETAILSA_SIZE32 = 920;
constexpr DWORD ACMFORMATTAGDETAILSA_SIZE32 = 72;
constexpr DWORD ACMFORMATDETAILSA_SIZE32 = 152;

// ---- format suggestion ------------------------------------------------------------
// Which fields of the destination are fixed by the caller; the others are
// filled in.
constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;

// Completes `pwfxDst` (cbwfxDst bytes, at least 16; cbSize is written when 18
// or more) with a PCM format that `pwfxSrc` converts to: the source's channels
// and rate; 8 or 16 bits for a PCM source of that width, 16 bits otherwise;
// block alignment and byte rate computed. Fields named by the flags are kept
// as the caller set them (the format tag must then be 1, PCM). `had` may be
// null. ACMERR_NOTPOSSIBLE when the source cannot be decoded, MMSYSERR_INVALPARAM
// for null records or a short destination, MMSYSERR_INVALFLAG for other flags.
MMRESULT acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst,
                          DWORD fdwSuggest);

// ---- streams -----------------------------------------------------------------------
constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;

constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;

constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// One conversion request: the caller owns both buffers; the stream reads
// cbSrcLength bytes at pbSrc and writes at most cbDstLength bytes at pbDst.
struct ACMSTREAMHEADER {
    DWORD cbStruct;          // ACMSTREAMHEADER_SIZE32 or sizeof(ACMSTREAMHEADER)
    DWORD fdwStatus;         // ACMSTREAMHEADER_STATUSF_* bits, kept by the stream
    DWORD_PTR dwUser;        // the caller's
    LPBYTE pbSrc;            // source bytes
    DWORD cbSrcLength;       // source bytes available
    DWORD cbSrcLengthUsed;   // source bytes consumed by the last conversion
    DWORD_PTR dwSrcUser;     // the caller's
    LPBYTE pbDst;            // destination area
    DWORD cbDstLength;       // destination room
    DWORD cbDstLengthUsed;   // destination bytes written by the last conversion
    DWORD_PTR dwDstUser;     // the caller's
    DWORD dwReservedDriver[10]; // the stream's
};
using LPACMSTREAMHEADER = ACMSTREAMHEADER*;

// Opens a conversion stream from `pwfxSrc` to `pwfxDst` into *phas (the
// caller owns it and closes it with acmStreamClose). The source may be any
// wave format a WAV file commonly holds: PCM of 8, 16, 24 or 32 bits, IEEE
// float of 32 or 64 bits, WAVE_FORMAT_EXTENSIBLE with a PCM or float
// sub-format, or a compressed tag FFmpeg decodes (IMA and Microsoft ADPCM,
// A-law, mu-law, GSM 6.10, MPEG audio, ...). The target must be PCM or IEEE
// float (plain or extensible) with channels and rate above 0; channels are
// mixed and the rate is changed as needed. Both records are copied (with
// their cbSize extra bytes). `had` may be null; filters, callbacks and
// asynchronous streams are not supported. With ACM_STREAMOPENF_QUERY only the
// answer is given and phas may be null.
// ACMERR_NOTPOSSIBLE for a pair that cannot be converted (unknown tag,
// malformed format, compressed target), MMSYSERR_NOTSUPPORTED for a filter or
// ASYNC, MMSYSERR_INVALPARAM for null records, MMSYSERR_NOMEM.
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                       LPWAVEFILTER pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);

// With ACM_STREAMSIZEF_DESTINATION: the source byte count that yields about
// cbInput destination bytes, a whole number of source blocks and at least one.
// With ACM_STREAMSIZEF_SOURCE: an upper bound of the destination bytes that
// converting cbInput source bytes next hands out (output kept back in the
// stream included), for sizing destination buffers. Works for every stream
// that opened. MMSYSERR_INVALFLAG for other flags, MMSYSERR_INVALPARAM for a
// null pdwOutputBytes.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize);

// Marks a header as prepared for this stream (fdwPrepare 0). The header and
// its buffers stay the caller's. MMSYSERR_INVALPARAM for a null header, a
// cbStruct of another size, or a null buffer with a nonzero length.
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare);

// Converts what the prepared header describes, on the calling thread.
// cbSrcLengthUsed and cbDstLengthUsed say exactly what was consumed and
// written. Block formats are consumed in whole blocks (nBlockAlign); the rest
// stays for the caller to hand in again. Decoder and resampler state carries
// on from call to call. Output that does not fit in cbDstLength is kept in the
// stream and handed out first by the next call; only whole destination blocks
// are written. Without ACM_STREAMCONVERTF_END, source is consumed only while
// the destination has room. With ACM_STREAMCONVERTF_END all source is
// consumed (a partial last block is decoded where the codec allows, else
// dropped) and the decoder and resampler are drained; a last call with
// cbSrcLength 0 and END hands out what is left. ACM_STREAMCONVERTF_START and
// ACM_STREAMCONVERTF_BLOCKALIGN are accepted; nothing depends on them.
// Corrupt compressed data is skipped. ACMERR_UNPREPARED for a header not
// prepared, MMSYSERR_INVALFLAG for other flags, MMSYSERR_INVALPARAM for a bad
// header.
MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert);

// Clears the prepared state of a header (fdwUnprepare 0); ACMERR_UNPREPARED if
// it was not prepared.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare);

// Closes a stream and frees everything it holds (output kept back included);
// the handle is invalid afterwards. Must not race with other calls on the
// same stream.
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// ---- drivers -----------------------------------------------------------------------
constexpr DWORD ACM_DRIVERENUMF_NOLOCAL = 0x40000000;
constexpr DWORD ACM_DRIVERENUMF_DISABLED = 0x80000000;

constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_FILTER = 0x00000004;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_DISABLED = 0x80000000;

constexpr FOURCC ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC = MakeFourCC('a', 'u', 'd', 'c');

constexpr int ACMDRIVERDETAILS_SHORTNAME_CHARS = 32;
constexpr int ACMDRIVERDETAILS_LONGNAME_CHARS = 128;
constexpr int ACMDRIVERDETAILS_COPYRIGHT_CHARS = 80;
constexpr int ACMDRIVERDETAILS_LICENSING_CHARS = 128;
constexpr int ACMDRIVERDETAILS_FEATURES_CHARS = 512;

struct ACMDRIVERDETAILSA {
    DWORD cbStruct;    // ACMDRIVERDETAILSA_SIZE32 or sizeof(ACMDRIVERDETAILSA)
    FOURCC fccType;    // ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC
    FOURCC fccComp;    // 0
    WORD wMid;         // manufacturer, 0
    WORD wPid;         // product, 0
    DWORD vdwACM;      // manager version the driver was built for
    DWORD vdwDriver;   // driver version
    DWORD fdwSupport;  // ACMDRIVERDETAILS_SUPPORTF_*
    DWORD cFormatTags; // number of format tags
    DWORD cFilterTags; // 0
    void* hicon;       // null
    char szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    char szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
    char szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
    char szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
    char szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
};
using LPACMDRIVERDETAILSA = ACMDRIVERDETAILSA*;

// Called once per driver; answering FALSE ends the enumeration.
using ACMDRIVERENUMCB = BOOL (*)(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);

// Visits every installed, enabled driver once, in a fixed order, until the
// callback answers FALSE. With ACM_DRIVERENUMF_DISABLED disabled drivers are
// visited too. The ids stay valid while the driver list is installed.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum);

// Fills the details of a driver (the record stays the caller's);
// padd->cbStruct must be one of the two sizes, else MMSYSERR_INVALPARAM.
MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, LPACMDRIVERDETAILSA padd, DWORD fdwDetails);

// Opens a driver (fdwOpen 0) into *phad; the caller owns it and closes it
// with acmDriverClose. The open driver stays usable after the driver list
// changes. MMSYSERR_INVALHANDLE for an id that is not in the current list.
MMRESULT acmDriverOpen(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD fdwOpen);
MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose);

// ---- format tags and formats --------------------------------------------------------
constexpr int ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;
constexpr int ACMFORMATDETAILS_FORMAT_CHARS = 128;

struct ACMFORMATTAGDETAILSA {
    DWORD cbStruct;         // ACMFORMATTAGDETAILSA_SIZE32 (the same as sizeof)
    DWORD dwFormatTagIndex; // index of the tag within the driver
    DWORD dwFormatTag;      // the wave format tag
    DWORD cbFormatSize;     // largest format record of the tag, extra bytes included
    DWORD fdwSupport;       // the driver's ACMDRIVERDETAILS_SUPPORTF_* bits
    DWORD cStandardFormats; // number of formats acmFormatEnumA lists for the tag
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
using LPACMFORMATTAGDETAILSA = ACMFORMATTAGDETAILSA*;

struct ACMFORMATDETAILSA {
    DWORD cbStruct;       // ACMFORMATDETAILSA_SIZE32 or sizeof(ACMFORMATDETAILSA)
    DWORD dwFormatIndex;  // index of the format within its tag
    DWORD dwFormatTag;    // the format's tag
    DWORD fdwSupport;     // the driver's ACMDRIVERDETAILS_SUPPORTF_* bits
    LPWAVEFORMATEX pwfx;  // the caller's buffer that receives each format
    DWORD cbwfx;          // its size; during a callback, the size of the format
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};
using LPACMFORMATDETAILSA = ACMFORMATDETAILSA*;

using ACMFORMATTAGENUMCBA = BOOL (*)(HACMDRIVERID hadid, LPACMFORMATTAGDETAILSA paftd, DWORD_PTR dwInstance,
                                     DWORD fdwSupport);
using ACMFORMATENUMCBA = BOOL (*)(HACMDRIVERID hadid, LPACMFORMATDETAILSA pafd, DWORD_PTR dwInstance,
                                  DWORD fdwSupport);

// Calls back once per format tag of the open driver `had` (of every enabled
// driver when null) with `paftd` filled in, until the callback answers FALSE.
// fdwEnum must be 0.
MMRESULT acmFormatTagEnumA(HACMDRIVER had, LPACMFORMATTAGDETAILSA paftd, ACMFORMATTAGENUMCBA fnCallback,
                           DWORD_PTR dwInstance, DWORD fdwEnum);

constexpr UINT ACM_METRIC_COUNT_DRIVERS = 1;
constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;

// ACM_METRIC_COUNT_DRIVERS (enabled drivers) and ACM_METRIC_MAX_SIZE_FORMAT
// (the largest format record, extra bytes included, of the driver or id
// `hao`, or of every enabled driver when null) into the DWORD at pMetric.
// MMSYSERR_NOTSUPPORTED for other metrics.
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric);

constexpr DWORD ACM_FORMATENUMF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATENUMF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATENUMF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATENUMF_WBITSPERSAMPLE = 0x00080000;

// Calls back once per format of the open driver `had` (of every enabled
// driver when null), each copied into pafd->pwfx, until the callback answers
// FALSE. The flags restrict the formats to the tag, channels, rate or bits
// that pafd->pwfx holds on entry. pafd->cbwfx must hold the largest format
// (acmMetrics ACM_METRIC_MAX_SIZE_FORMAT), else MMSYSERR_INVALPARAM.
MMRESULT acmFormatEnumA(HACMDRIVER had, LPACMFORMATDETAILSA pafd, ACMFORMATENUMCBA fnCallback, DWORD_PTR dwInstance,
                        DWORD fdwEnum);
