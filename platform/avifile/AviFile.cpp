// The AVIFile calls over RiffWaveReader.
#include "avifile/AviFile.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "avifile/AviFileObject.h"
#include "avifile/AviStreamObject.h"

namespace {

// Opens WAV files for reading and serves their format, blocks and timing through reference-counted
// handles. A file handle wraps a reader; a stream handle made from it reaches the same reader, and
// the read, length and time calls go through that. Sample numbers here are block numbers, so one
// sample of a coded format may cover many audio frames. The initialisation count stands apart: no
// other call here consults it.
std::atomic<int> initCount{0};

// Shared by the wide and narrow entry points; the type of path selects the reader's Open overload.
template <typename Path>
HRESULT OpenFile(PAVIFILE* out, Path path, UINT mode)
{
    if (!out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    if (!path)
        return AVIERR_BADPARAM;
    // OF_READ is 0 and the share bits are not tested, so only the writing bits cause a refusal.
    if (mode & (OF_WRITE | OF_READWRITE | OF_CREATE))
        return AVIERR_UNSUPPORTED;
    auto* file = new (std::nothrow) AviFileObject;
    if (!file)
        return AVIERR_MEMORY;
    HRESULT status = file->reader.Open(path);
    if (status != AVIERR_OK) {
        // The object is given up through its reference count, as a caller would do it, and *out is
        // still null.
        file->Release();
        return status;
    }
    *out = file;
    return AVIERR_OK;
}

} // namespace

void AVIFileInit() { initCount.fetch_add(1); }

void AVIFileExit()
{
    // A failed exchange reloads now, so the loop tests the fresh count before trying again. If two
    // threads exit at count 1, one stores 0 and the other then sees 0 and stops; a plain decrement
    // would reach -1.
    int now = initCount.load();
    while (now > 0 && !initCount.compare_exchange_weak(now, now - 1)) {
    }
}

int AVIFileInitCount() { return initCount.load(); }

HRESULT AVIFileOpenW(PAVIFILE* file, LPCWSTR path, UINT mode, LPCLSID) { return OpenFile(file, path, mode); }

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, LPCLSID) { return OpenFile(file, path, mode); }

ULONG AVIFileAddRef(PAVIFILE file) { return file ? file->AddRef() : 0; }

ULONG AVIFileRelease(PAVIFILE file) { return file ? file->Release() : 0; }

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index)
{
    if (!stream)
        return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file)
        return AVIERR_BADHANDLE;
    if ((type != 0 && type != streamtypeAUDIO) || index != 0)
        return AVIERR_NODATA;
    *stream = new (std::nothrow) AviStreamObject(file);
    // Each successful call makes a new stream object, which the caller must release separately.
    return *stream ? AVIERR_OK : AVIERR_MEMORY;
}

ULONG AVIStreamAddRef(PAVISTREAM stream) { return stream ? stream->AddRef() : 0; }

ULONG AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->Release() : 0; }

HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG, LPVOID format, LONG* size)
{
    if (!stream)
        return AVIERR_BADHANDLE;
    if (!size)
        return AVIERR_BADPARAM;
    const auto& record = stream->Reader().FormatRecord();
    auto length = static_cast<LONG>(record.size()); // at most 18 + 0xFFFF bytes
    if (!format) {
        *size = length;
        return AVIERR_OK;
    }
    // A negative capacity would turn into a huge length in the size_t cast below.
    if (*size < 0)
        return AVIERR_BADSIZE;
    // With a capacity of 16 and an 18-byte record, the caller gets everything but cbSize, and
    // *size stays 16.
    if (*size < length) {
        std::memcpy(format, record.data(), static_cast<size_t>(*size));
        return AVIERR_BUFFERTOOSMALL;
    }
    std::memcpy(format, record.data(), record.size());
    *size = length;
    return AVIERR_OK;
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferBytes, LONG* bytesRead,
                      LONG* samplesRead)
{
    // Zeroed ahead of the checks, so any early return reports nothing read.
    if (bytesRead)
        *bytesRead = 0;
    if (samplesRead)
        *samplesRead = 0;
    if (!stream)
        return AVIERR_BADHANDLE;
    // AVISTREAMREAD_CONVENIENT is -1, the one negative count let through.
    if (start < 0 || samples < AVISTREAMREAD_CONVENIENT)
        return AVIERR_BADPARAM;
    if (bufferBytes < 0)
        return AVIERR_BADSIZE;
    RiffWaveReader& reader = stream->Reader();
    uint64_t total = reader.BlockCount();
    // Used as a divisor below; a file with block alignment 0 does not open.
    uint64_t align = reader.BlockAlign();
    // The comparison keeps the unsigned subtraction from wrapping: block 10 of 8 gives 0
    // available, not a huge count.
    uint64_t available = static_cast<uint64_t>(start) < total ? total - static_cast<uint64_t>(start) : 0;
    uint64_t wanted = samples == AVISTREAMREAD_CONVENIENT ? available
                                                          : std::min(static_cast<uint64_t>(samples), available);
    uint32_t got = 0;
    uint64_t bytes = 0;
    HRESULT status = AVIERR_OK;
    if (!buffer) {
        // A size query: what an unlimited buffer would take, within LONG.
        got = static_cast<uint32_t>(std::min<uint64_t>(wanted, LONG_MAX / align));
        // Asked of the reader instead of multiplying by align, because a coded format's last block
        // may be short.
        bytes = reader.BlockBytes(static_cast<uint64_t>(start), got);
    } else if (wanted > 0) {
        // Tested only when a block is wanted and exists, so a read at the end of the stream
        // succeeds even with an empty buffer.
        if (static_cast<uint64_t>(bufferBytes) < align)
            return AVIERR_BUFFERTOOSMALL;
        uint32_t gotBytes = 0;
        // The block count may exceed what the buffer holds; got and gotBytes bring back what was
        // really read.
        status = reader.ReadBlocks(static_cast<uint64_t>(start), wanted, buffer, static_cast<uint32_t>(bufferBytes),
                                   got, gotBytes);
        bytes = gotBytes;
    }
    if (bytesRead)
        *bytesRead = static_cast<LONG>(bytes);
    if (samplesRead)
        *samplesRead = static_cast<LONG>(got);
    return status;
}

LONG AVIStreamStart(PAVISTREAM stream) { return stream ? 0 : -1; }

LONG AVIStreamLength(PAVISTREAM stream)
{
    return stream ? static_cast<LONG>(std::min<uint64_t>(stream->Reader().BlockCount(), LONG_MAX)) : -1;
}

LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample)
{
    if (!stream || sample < 0)
        return -1;
    const RiffWaveReader& reader = stream->Reader();
    DWORD rate = reader.Format().nSamplesPerSec;
    // Opening does not refuse a rate of 0, and the division below needs a nonzero one.
    if (rate == 0)
        return 0;
    // Multiplying by 1000 before dividing keeps the part below a second: 22050 frames at 44100
    // give 500 ms, where dividing first would give 0.
    uint64_t frames = reader.FramesBefore(static_cast<uint64_t>(sample));
    // Frames of any real file times 1000 stay far below 2^64.
    return static_cast<LONG>(std::min<uint64_t>(frames * 1000 / rate, LONG_MAX));
}

const char* AVIErrorText(HRESULT status)
{
    // The texts are string literals, so the caller never frees them; unlisted codes get the
    // general text.
    switch (status) {
    case AVIERR_OK: return "";
    case AVIERR_UNSUPPORTED: return "only reading is supported";
    case AVIERR_BADFORMAT: return "not a readable RIFF/WAVE file";
    case AVIERR_MEMORY: return "out of memory";
    case AVIERR_BADPARAM: return "a bad argument";
    case AVIERR_BADSIZE: return "a bad buffer size";
    case AVIERR_BADHANDLE: return "no file";
    case AVIERR_FILEREAD: return "the file could not be read";
    case AVIERR_FILEOPEN: return "the file could not be opened";
    case AVIERR_NODATA: return "no audio stream";
    case AVIERR_BUFFERTOOSMALL: return "the buffer is too small";
    case AVIERR_BIGENDIAN: return "big-endian RIFX WAV files are not supported";
    default: return "AVIFile error";
    }
}
