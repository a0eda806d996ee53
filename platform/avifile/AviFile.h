// The AVIFile calls the library makes to read WAV files, with the
// platform's names. Only the WAVE file handler exists here: a file opens when
// it is a RIFF/WAVE file, and it has exactly one stream, the audio stream.
//
// Handles: PAVIFILE and PAVISTREAM point to opaque objects (no methods are
// declared; use the calls below). Each counts references. The opener owns one
// reference and gives it back with AVIFileRelease / AVIStreamRelease. A stream
// holds a reference on its file, so releasing the file first leaves it open
// until the stream goes too. Releasing the last reference closes the file.
//
// Threads: every call may be made from any thread. One handle may be used by
// several threads at once (reference counts are atomic and the reads of one
// file are serialised), though the library uses each from one thread.
//
// Failures are HRESULTs (negative); on failure an out handle is set to null
// and nothing else is written. No call throws.
#pragma once

#include "com/Com.h"
#include "win32/WaveFormat.h"
#include "win32/WinTypes.h"

class AviFileObject;
class AviStreamObject;
using PAVIFILE = AviFileObject*;
using PAVISTREAM = AviStreamObject*;
using LPCLSID = const CLSID*;

// ---- open modes --------------------------------------------------------------
// Only reading is supported. The share bits are accepted and have no effect:
// files are never locked on POSIX.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_DENY_READ = 0x0030;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_CREATE = 0x1000;

// Stream type of the audio stream ("auds").
constexpr FOURCC streamtypeAUDIO = MakeFourCC('a', 'u', 'd', 's');

// AVIStreamRead's sample count for "as many whole samples as the buffer holds".
constexpr LONG AVISTREAMREAD_CONVENIENT = -1;

// ---- results -------------------------------------------------------------------
constexpr HRESULT MakeAviError(int n) { return static_cast<HRESULT>(0x80040000u | (0x4000u + static_cast<unsigned>(n))); }
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);    // a mode other than reading
constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);      // not a usable RIFF/WAVE file
constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);         // out of memory
constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);       // a null or negative argument
constexpr HRESULT AVIERR_BADSIZE = MakeAviError(107);        // a negative buffer size
constexpr HRESULT AVIERR_BADHANDLE = MakeAviError(108);      // a null handle
constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);       // the file could not be read
constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);       // the file could not be opened
constexpr HRESULT AVIERR_NODATA = MakeAviError(115);         // no stream of that type or index
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviError(116); // the buffer holds less than asked
// This stand-in's own: a big-endian RIFX WAV file, recognised and not read.
constexpr HRESULT AVIERR_BIGENDIAN = MakeAviError(190);

// This stand-in's own: why a call failed, in a few words for a person
// ("big-endian RIFX WAV files are not supported"); "" for AVIERR_OK.
const char* AVIErrorText(HRESULT status);

// ---- library -----------------------------------------------------------------
// Counted initialisation: every AVIFileInit is matched by one AVIFileExit.
// Nothing here needs it (the other calls work without it); the count lets
// tests see that callers keep the two balanced. AVIFileExit at count 0 does
// nothing.
void AVIFileInit();
void AVIFileExit();
// Current nesting count of AVIFileInit, summed over all threads.
int AVIFileInitCount();

// ---- files -------------------------------------------------------------------
// Opens and parses a RIFF/WAVE file for reading ("ANSI" paths are UTF-8).
// `handler` must be null or is ignored (there is only the WAVE handler).
// *file gets a handle with one reference. AVIERR_FILEOPEN when the file cannot
// be opened, AVIERR_BADFORMAT when it is no readable WAV file (not RIFF/WAVE,
// no "fmt " or "data" chunk, a "fmt " chunk under 16 bytes, no channels, a
// block alignment of 0, a chunk before the data that runs past the end),
// AVIERR_BIGENDIAN for a RIFX file, AVIERR_FILEREAD on a read error,
// AVIERR_UNSUPPORTED for a writing mode. RF64 files open as RIFF ones do.
HRESULT AVIFileOpenW(PAVIFILE* file, LPCWSTR path, UINT mode, LPCLSID handler);
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, LPCLSID handler);
// Adds or drops a reference; returns the new count (0 for a null handle).
ULONG AVIFileAddRef(PAVIFILE file);
ULONG AVIFileRelease(PAVIFILE file);

// Gives a new reference to stream `index` of type `type` (0 matches any type).
// The only stream is index 0 of streamtypeAUDIO; others give AVIERR_NODATA.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index);

// ---- streams -----------------------------------------------------------------
ULONG AVIStreamAddRef(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);

// The stream's format record: the whole "fmt " chunk as a WAVEFORMATEX with
// its extra bytes, at least 18 bytes (a 16-byte chunk gets cbSize 0), and
// cbSize never claims more bytes than the record holds. The format is the
// same at every position, so `position` is not used.
// With a null `format`, *size gets the record's size. Otherwise *size is the
// capacity of `format`: the record is copied and *size gets its size; when it
// does not fit, the first *size bytes are copied, *size is left as it was and
// the result is AVIERR_BUFFERTOOSMALL.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* size);

// Reads samples (blocks of nBlockAlign bytes) from sample `start`: as many
// whole samples as were asked for, exist and fit in `bufferBytes` (with
// AVISTREAMREAD_CONVENIENT: as many as exist and fit). *bytesRead and
// *samplesRead (each may be null) get what was read; the short last block of
// a coded format is a sample of fewer bytes. From the last sample on,
// nothing is read and the result is AVIERR_OK. A buffer too small for one
// sample, when one was asked for and exists, gives AVIERR_BUFFERTOOSMALL.
// With a null `buffer` nothing is read and the two counts say what a read
// with an unlimited buffer would give. One read of the file per call.
HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferBytes,
                      LONG* bytesRead, LONG* samplesRead);

// First sample (always 0) and number of samples of the stream (whole
// blocks, and a coded format's short last one), -1 for a null handle. The
// length is capped at the largest LONG.
LONG AVIStreamStart(PAVISTREAM stream);
LONG AVIStreamLength(PAVISTREAM stream);

// Milliseconds of audio before sample `sample` (AVIStreamLength gives the
// stream's duration), from the sample frames: blocks of PCM-like formats are
// frames; for coded formats the fact chunk or the samples per block tell
// (see RiffWaveReader), the byte rate only without either. -1 for a null
// handle or a negative sample; capped at the largest LONG.
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample);
