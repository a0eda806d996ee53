// The Windows Media Format runtime as the library uses it: the asynchronous
// reader that decodes WMA files and calls back with PCM, the writer that
// encodes PCM into a Windows Media (ASF) file, and the profiles that describe
// what the writer writes. Built on libavformat (ASF demuxer and muxer),
// libavcodec (the WMA decoders, the WMA version 2 encoder) and libswresample.
//
// References: every call that hands out an interface pointer (the creation
// calls, GetOutputProps, GetInputProps, AllocateSample, CreateNewStream,
// GetStream, QueryInterface, CreateEmptyProfile) gives the caller one
// reference, which the caller gives back with Release. An object the caller
// passes in (a callback, a profile, a stream configuration, a sample) is
// referenced by the runtime only for as long as it says below.
//
// Threads: the objects may be called from any thread. Profiles, stream
// configurations, media properties and samples are plain data and not meant
// to be changed by two threads at once. The reader and the writer serialise
// their own calls.
//
// Results are HRESULTs: negative is failure. Arguments that must not be null
// give E_POINTER (out pointers) or E_INVALIDARG (everything else); calls made
// in the wrong state give NS_E_INVALID_REQUEST.
#pragma once

#include "com/Com.h"
#include "win32/WaveFormat.h"
#include "win32/WinTypes.h"

// ---- result codes (facility 13) --------------------------------------------
constexpr HRESULT NS_E_FILE_WRITE = static_cast<HRESULT>(0xC00D0018);      // writing the output failed (disk full)
constexpr HRESULT NS_E_FILE_READ = static_cast<HRESULT>(0xC00D0019);       // reading the source failed
constexpr HRESULT NS_E_FILE_NOT_FOUND = static_cast<HRESULT>(0xC00D001A);  // the source does not exist
constexpr HRESULT NS_E_FILE_OPEN_FAILED = static_cast<HRESULT>(0xC00D001D); // a file could not be opened or created
constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002B); // a call made in the wrong state
constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002F);    // not an ASF file, or a corrupt one
constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BB8);  // writer input is no usable PCM
constexpr HRESULT NS_E_INVALID_OUTPUT_FORMAT = static_cast<HRESULT>(0xC00D0BBB); // codec format the encoder cannot make
constexpr HRESULT NS_E_NOT_CONFIGURED = static_cast<HRESULT>(0xC00D0BBC);  // writing begun without profile or file name
constexpr HRESULT NS_E_AUDIO_CODEC_NOT_INSTALLED = static_cast<HRESULT>(0xC00D0BC2); // no decoder/encoder for the tag
constexpr HRESULT NS_E_AUDIO_CODEC_ERROR = static_cast<HRESULT>(0xC00D0BC3);         // the codec failed
constexpr HRESULT NS_E_INVALID_PROFILE = static_cast<HRESULT>(0xC00D0BC6); // profile is not one audio stream
constexpr HRESULT ASF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D07D1); // the caller's buffer is too small
constexpr HRESULT ASF_E_NOTFOUND = static_cast<HRESULT>(0xC00D07F0);       // no such attribute

// ---- identifiers -----------------------------------------------------------
// 73647561-0000-0010-8000-00AA00389B71 ("auds")
constexpr GUID WMMEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// 73646976-0000-0010-8000-00AA00389B71 ("vids")
constexpr GUID WMMEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// 00000001-0000-0010-8000-00AA00389B71: the wave-format subtype of tag 1.
constexpr GUID WMMEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// 00000161-0000-0010-8000-00AA00389B71: Windows Media Audio version 2.
constexpr GUID WMMEDIASUBTYPE_WMAudioV2 = {0x00000161, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// 05589F81-C356-11CE-BF01-00AA0055595A: the format block is a WAVEFORMATEX.
constexpr GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The wave-format subtype of any format tag: {tag-0000-0010-8000-00AA00389B71}.
constexpr GUID WaveFormatSubtype(WORD tag)
{
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Interface identifiers, answered by QueryInterface.
constexpr IID IID_INSSBuffer = {0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF}};
constexpr IID IID_IWMMediaProps = {0x96406BCE, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMInputMediaProps = {0x96406BD5, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMOutputMediaProps = {0x96406BD7, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMStatusCallback = {0x6D7CDC70, 0x9888, 0x11D3, {0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF}};
constexpr IID IID_IWMReaderCallback = {0x96406BD8, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMReader = {0x96406BD6, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMProfileManager = {0xD16679F2, 0x6CA0, 0x472D, {0x8D, 0x31, 0x2F, 0x5D, 0x55, 0xAE, 0xE1, 0x55}};
constexpr IID IID_IWMProfile = {0x96406BDB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMStreamConfig = {0x96406BDC, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};

// Names of the file-level header attributes (stream number 0).
constexpr WCHAR g_wszWMDuration[] = u"Duration"; // WMT_TYPE_QWORD: play duration, 100-ns units
constexpr WCHAR g_wszWMBitrate[] = u"Bitrate";   // WMT_TYPE_DWORD: bits per second of the file's streams

// ---- records and enumerations ----------------------------------------------
// A media type. In a buffer filled by IWMMediaProps::GetMediaType the format
// block follows the record and pbFormat points to it.
struct WM_MEDIA_TYPE {
    GUID majortype;            // WMMEDIATYPE_Audio, WMMEDIATYPE_Video
    GUID subtype;              // wave-format subtype for audio (WMMEDIASUBTYPE_PCM, ...)
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;         // nBlockAlign for audio
    GUID formattype;           // WMFORMAT_WaveFormatEx for audio, GUID_NULL when there is no block
    IUnknown* pUnk;            // always null here
    ULONG cbFormat;            // bytes at pbFormat
    BYTE* pbFormat;            // the format block (a WAVEFORMATEX and its cbSize extra bytes)
};

enum WMT_STATUS {
    WMT_ERROR = 0,          // an operation failed; the HRESULT says why
    WMT_OPENED = 1,         // Open finished; the HRESULT is its result
    WMT_BUFFERING_START = 2,
    WMT_BUFFERING_STOP = 3,
    WMT_EOF = 4,            // all samples of a Start have been delivered (or the run failed)
    WMT_END_OF_SEGMENT = 5,
    WMT_END_OF_STREAMING = 6,
    WMT_LOCATING = 7,
    WMT_CONNECTING = 8,
    WMT_NO_RIGHTS = 9,
    WMT_MISSING_CODEC = 10, // value: the codec's class identifier as braced UTF-16 text
    WMT_STARTED = 11,
    WMT_STOPPED = 12,       // answer to Stop
    WMT_CLOSED = 13,        // answer to Close
    WMT_STRIDING = 14,
    WMT_TIMER = 15,
};

enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1, // NUL-terminated UTF-16 text
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

enum WMT_VERSION {
    WMT_VER_4_0 = 0x00040000,
    WMT_VER_7_0 = 0x00070000,
    WMT_VER_8_0 = 0x00080000,
    WMT_VER_9_0 = 0x00090000,
};

// OnSample and WriteSample flags.
constexpr DWORD WM_SF_CLEANPOINT = 0x1;
constexpr DWORD WM_SF_DISCONTINUITY = 0x2;

// Rights values for WMCreateReader: 0 to decode; the library's format probe
// asks with all bits set. The value does not change what the reader does.
constexpr DWORD WMT_RIGHT_NONE = 0;

// ---- interfaces --------------------------------------------------------------
// A sample: a byte buffer with a used length.
class INSSBuffer : public IUnknown {
public:
    virtual HRESULT GetLength(DWORD* length) = 0;
    // Fails with E_INVALIDARG beyond GetMaxLength.
    virtual HRESULT SetLength(DWORD length) = 0;
    virtual HRESULT GetMaxLength(DWORD* length) = 0;
    // The buffer stays valid while the caller holds its reference.
    virtual HRESULT GetBuffer(BYTE** buffer) = 0;
    virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

protected:
    ~INSSBuffer() = default;
};

// The media type of a reader output, a writer input or a stream.
class IWMMediaProps : public IUnknown {
public:
    // The major type (WMMEDIATYPE_Audio, ...).
    virtual HRESULT GetType(GUID* type) = 0;
    // Copies the media type and its format block into `type`, which has
    // *size bytes. With a null `type` it only stores the size needed in
    // *size. A *size short of that gives ASF_E_BUFFERTOOSMALL (and the size
    // needed in *size). The copy's pbFormat points into the caller's buffer.
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
    // Copies the record and cbFormat bytes from pbFormat; nothing of `type`
    // is kept. E_INVALIDARG for a type that does not fit the object (another
    // major type, a WAVEFORMATEX block shorter than its cbSize says).
    virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;

protected:
    ~IWMMediaProps() = default;
};

// Names are UTF-16; *count is in characters, the terminator included; a null
// buffer asks for the count; a short one gives ASF_E_BUFFERTOOSMALL.
class IWMOutputMediaProps : public IWMMediaProps {
public:
    virtual HRESULT GetStreamGroupName(WCHAR* name, WORD* count) = 0;
    virtual HRESULT GetConnectionName(WCHAR* name, WORD* count) = 0;

protected:
    ~IWMOutputMediaProps() = default;
};

class IWMInputMediaProps : public IWMMediaProps {
public:
    virtual HRESULT GetConnectionName(WCHAR* name, WORD* count) = 0;
    virtual HRESULT GetGroupName(WCHAR* name, WORD* count) = 0;

protected:
    ~IWMInputMediaProps() = default;
};

// Status reports of the reader. Called on the reader's own thread (never on
// the thread that called Open or Start). `value` holds a `type` value (for
// WMT_MISSING_CODEC a NUL-terminated UTF-16 text) valid only for the call;
// `context` is the context given to the call being answered (Open for
// WMT_OPENED and WMT_MISSING_CODEC, Start for the statuses of a run, null for
// WMT_STOPPED and WMT_CLOSED). The result is not acted on.
class IWMStatusCallback : public IUnknown {
public:
    virtual HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value,
                             void* context) = 0;

protected:
    ~IWMStatusCallback() = default;
};

// Decoded samples, on the reader's thread, one call at a time: 16-bit
// interleaved PCM of `output` in the format of its media type. `time` and
// `duration` are in 100-ns units, counted from the samples delivered since
// the start time. The buffer is the callee's to AddRef if it keeps it. The
// call may run as long as it needs; the result is not acted on.
class IWMReaderCallback : public IWMStatusCallback {
public:
    virtual HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                             void* context) = 0;

protected:
    ~IWMReaderCallback() = default;
};

// The asynchronous reader. It owns one thread, on which it opens, decodes and
// calls back; every call below returns without waiting for the decoding
// (except Close, see there), and may be made from any thread, the callback's
// own included. Releasing the last reference stops the thread and waits for
// it (unless released from within a callback): after that no callback comes.
class IWMReader : public IUnknown {
public:
    // Opens an ASF file (UTF-16 path) and returns at once. The reader holds
    // a reference to `callback` until Close has answered, or until the reader
    // goes. The open's result arrives as WMT_OPENED (after one
    // WMT_MISSING_CODEC for each audio stream that cannot be decoded): a
    // missing, unreadable or non-ASF file gives WMT_OPENED with a failure
    // (NS_E_FILE_NOT_FOUND, NS_E_FILE_OPEN_FAILED, NS_E_INVALID_DATA).
    // Synchronous failures: null arguments, NS_E_INVALID_REQUEST while a
    // file is open or opening.
    virtual HRESULT Open(LPCWSTR path, IWMReaderCallback* callback, void* context) = 0;
    // Ends the current run (reported as WMT_STOPPED) and closes the file;
    // answered by WMT_CLOSED, after which the callback is released and never
    // called again. Called from
    // another thread, Close returns after WMT_CLOSED has been delivered (it
    // waits for a sample being delivered); called from within a callback it
    // returns at once and WMT_CLOSED follows when that callback returns.
    // NS_E_INVALID_REQUEST when no Open is outstanding.
    virtual HRESULT Close() = 0;
    // Outputs: one per audio or video stream of the file, in file order.
    // NS_E_INVALID_REQUEST before WMT_OPENED; the open's failure after a
    // failed open.
    virtual HRESULT GetOutputCount(DWORD* outputs) = 0;
    // A new properties object with the output's media type: for audio, PCM
    // 16-bit at the stream's rate with its channels (at most two; more are
    // mixed down), WMMEDIASUBTYPE_PCM, WMFORMAT_WaveFormatEx. Video outputs
    // have no format block and deliver nothing. E_INVALIDARG for a bad
    // output number; other failures as GetOutputCount.
    virtual HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) = 0;
    // Selects another PCM format for an audio output (16-bit, one or two
    // channels, any rate), used from the next Start; nothing of `props` is
    // kept. NS_E_INVALID_OUTPUT_FORMAT for anything else.
    virtual HRESULT SetOutputProps(DWORD output, IWMOutputMediaProps* props) = 0;
    // Reports WMT_STARTED, then delivers the audio outputs from `start` for
    // `duration` (0: to the end), both in 100-ns units, through OnSample,
    // then WMT_EOF. A run that fails
    // (read error, no decoder) reports WMT_ERROR, then WMT_EOF: a started run
    // always ends with WMT_EOF or WMT_STOPPED. A Start during a run begins
    // again. `rate` must be positive; samples come as fast as the callback
    // takes them. NS_E_INVALID_REQUEST unless a file is open or opening.
    virtual HRESULT Start(QWORD start, QWORD duration, float rate, void* context) = 0;
    // Ends the run before its next sample; answered by WMT_STOPPED (also when
    // no run is going). NS_E_INVALID_REQUEST when no Open is outstanding.
    virtual HRESULT Stop() = 0;
    // Holds the run before its next sample until Resume, Stop or Close.
    virtual HRESULT Pause() = 0;
    virtual HRESULT Resume() = 0;

protected:
    ~IWMReader() = default;
};

// The header of the file a reader has open; the reader object answers it in
// QueryInterface.
class IWMHeaderInfo : public IUnknown {
public:
    // Copies attribute `name` of stream *streamNumber (0: the file) into
    // `value`, which has *length bytes, and its type into *type. With a null
    // `value` it only stores *type and the length needed in *length. A
    // *length short of that gives ASF_E_BUFFERTOOSMALL (and the length
    // needed). ASF_E_NOTFOUND for a name the stream does not have (streams
    // other than 0 have none here). NS_E_INVALID_REQUEST until WMT_OPENED
    // has been reported and after Close; the open's failure after a failed
    // open.
    virtual HRESULT GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                       WORD* length) = 0;

protected:
    ~IWMHeaderInfo() = default;
};

class IWMStreamConfig;

// A description of the streams to write. Not shared with the writer: the
// writer copies what it needs in SetProfile.
class IWMProfile : public IUnknown {
public:
    virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
    // *count in characters, terminator included (see IWMOutputMediaProps).
    virtual HRESULT GetName(WCHAR* name, DWORD* count) = 0;
    virtual HRESULT SetName(const WCHAR* name) = 0;
    virtual HRESULT GetStreamCount(DWORD* count) = 0;
    // A new copy of stream `index`; changing it does not change the profile.
    virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
    // A new, empty stream configuration of major type `streamType` (audio
    // or video), not yet part of the profile.
    virtual HRESULT CreateNewStream(REFGUID streamType, IWMStreamConfig** config) = 0;
    // Copies the configuration (read through its interface) into the
    // profile. E_INVALIDARG for a stream number outside 1..63 or one
    // already used.
    virtual HRESULT AddStream(IWMStreamConfig* config) = 0;

protected:
    ~IWMProfile() = default;
};

// One stream of a profile. QueryInterface gives IWMMediaProps for its media
// type (the same object). Names as in IWMOutputMediaProps (WORD counts).
class IWMStreamConfig : public IUnknown {
public:
    virtual HRESULT GetStreamType(GUID* type) = 0;
    virtual HRESULT GetStreamNumber(WORD* number) = 0;
    virtual HRESULT SetStreamNumber(WORD number) = 0;
    virtual HRESULT GetStreamName(WCHAR* name, WORD* count) = 0;
    virtual HRESULT SetStreamName(const WCHAR* name) = 0;
    virtual HRESULT GetConnectionName(WCHAR* name, WORD* count) = 0;
    virtual HRESULT SetConnectionName(const WCHAR* name) = 0;
    virtual HRESULT GetBitrate(DWORD* bitrate) = 0;
    virtual HRESULT SetBitrate(DWORD bitrate) = 0;
    virtual HRESULT GetBufferWindow(DWORD* milliseconds) = 0;
    virtual HRESULT SetBufferWindow(DWORD milliseconds) = 0;

protected:
    ~IWMStreamConfig() = default;
};

class IWMProfileManager : public IUnknown {
public:
    // A new profile with no streams; E_INVALIDARG for an unknown version.
    virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;

protected:
    ~IWMProfileManager() = default;
};

// The writer. Order: SetProfile, SetOutputFilename, BeginWriting, samples,
// Flush, EndWriting; SetInputProps before the first sample (before or after
// BeginWriting). Calls run on the caller's thread (the encoding happens in
// WriteSample and EndWriting) and are serialised by the writer.
class IWMWriter : public IUnknown {
public:
    // The profile must hold one audio stream whose media type is
    // WMFORMAT_WaveFormatEx with a Windows Media Audio 2 (0x161) WAVEFORMATEX
    // that the ACM's Windows Media Audio format list holds (the formats the
    // encoder makes: rate, channels, nAvgBytesPerSec, nBlockAlign and the
    // extra bytes unless cbSize is 0): else NS_E_INVALID_PROFILE (not one
    // audio stream), NS_E_AUDIO_CODEC_NOT_INSTALLED (another tag) or
    // NS_E_INVALID_OUTPUT_FORMAT. The profile is read and copied, not kept.
    // NS_E_INVALID_REQUEST while writing.
    virtual HRESULT SetProfile(IWMProfile* profile) = 0;
    // Stored; the file is created by BeginWriting. NS_E_INVALID_REQUEST while
    // writing.
    virtual HRESULT SetOutputFilename(LPCWSTR path) = 0;
    // One input per profile stream; NS_E_NOT_CONFIGURED without a profile.
    virtual HRESULT GetInputCount(DWORD* inputs) = 0;
    // A new properties object with the input's media type: PCM 16-bit at the
    // codec's rate and channels until SetInputProps changes it.
    virtual HRESULT GetInputProps(DWORD input, IWMInputMediaProps** props) = 0;
    // Sets the input's PCM format (8 or 16 bits, 1 to 8 channels; resampled
    // and remixed to the codec's) from the media type of `props`, which is not
    // kept. NS_E_INVALID_INPUT_FORMAT for no usable PCM; NS_E_INVALID_REQUEST
    // once samples have been written.
    virtual HRESULT SetInputProps(DWORD input, IWMInputMediaProps* props) = 0;
    // Creates the file (CreateFileW, CREATE_ALWAYS: an existing file is
    // replaced, a symbolic link is refused) and writes the header. The file
    // states exactly the profile's WAVEFORMATEX; its audio starts with one
    // codec frame of silence, the encoder's padding, so that a decoder
    // gives out the first sample written first.
    // NS_E_NOT_CONFIGURED without profile or file name; NS_E_FILE_OPEN_FAILED;
    // NS_E_FILE_WRITE.
    virtual HRESULT BeginWriting() = 0;
    // Encodes what is still buffered (the last frame padded with silence),
    // drains the encoder, completes the file (trailer, index, sizes) and
    // closes it; the writer may begin again. NS_E_INVALID_REQUEST when not writing; NS_E_FILE_WRITE
    // (the file is closed anyway).
    virtual HRESULT EndWriting() = 0;
    // A new sample of `size` bytes (length `size`) for WriteSample.
    virtual HRESULT AllocateSample(DWORD size, INSSBuffer** sample) = 0;
    // Encodes the sample's PCM (the whole frames of its length; a partial
    // frame waits for the next sample). `time` (100-ns units) places the
    // sample: a gap after the previous sample is filled with silence (up to
    // an hour; a longer one gives E_INVALIDARG), a sample placed earlier
    // follows on. The sample is not kept. NS_E_INVALID_REQUEST when not writing; E_INVALIDARG
    // for a bad input number; NS_E_FILE_WRITE; NS_E_AUDIO_CODEC_ERROR.
    virtual HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) = 0;
    // Writes every whole encoder frame that is buffered to the file.
    // NS_E_INVALID_REQUEST when not writing; NS_E_FILE_WRITE.
    virtual HRESULT Flush() = 0;

protected:
    ~IWMWriter() = default;
};

// ---- creation ------------------------------------------------------------------
// `reserved` must be null. Failure: E_POINTER for a null out pointer,
// E_INVALIDARG for a non-null `reserved`, E_OUTOFMEMORY.
HRESULT WMCreateReader(IUnknown* reserved, DWORD rights, IWMReader** reader);
HRESULT WMCreateWriter(IUnknown* reserved, IWMWriter** writer);
HRESULT WMCreateProfileManager(IWMProfileManager** manager);
