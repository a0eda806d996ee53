// Encodes PCM with FFmpeg's WMA version 2 encoder and writes it as an ASF
// file through the kernel's file calls. Used by the writer, under its lock.
// Internal.
#pragma once

#include <string>
#include <vector>

#include "wmf/FileIo.h"
#include "win32/WaveFormat.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace wmf {

class AsfEncoder {
public:
    AsfEncoder() = default;
    AsfEncoder(const AsfEncoder&) = delete;
    AsfEncoder& operator=(const AsfEncoder&) = delete;
    // Frees everything; a file not ended is closed as it stands.
    ~AsfEncoder();

    // S_OK when `codec` (followed by its cbSize extra bytes) is one of the
    // Windows Media Audio formats the codec list gives (AcmWmaFormats: what
    // the encoder makes): tag 0x161, rate, channels, nAvgBytesPerSec,
    // nBlockAlign and, unless cbSize is 0, the extra bytes. Else
    // NS_E_AUDIO_CODEC_NOT_INSTALLED for another tag,
    // NS_E_INVALID_OUTPUT_FORMAT for a format not listed.
    static HRESULT Supports(const WAVEFORMATEX& codec);

    // Opens the encoder, creates the file and writes the ASF header.
    // NS_E_INVALID_OUTPUT_FORMAT, NS_E_FILE_OPEN_FAILED, NS_E_FILE_WRITE.
    HRESULT Begin(const std::u16string& path, const WAVEFORMATEX& codec);
    // The PCM that Write takes (8 or 16 bits, interleaved); resampled and
    // remixed to the codec's rate and channels. Before the first Write.
    void SetInput(const WAVEFORMATEX& pcm);
    // Encodes `bytes` of PCM placed at `time` (100-ns units): a gap after
    // the previous PCM is filled with silence (E_INVALIDARG beyond an hour);
    // PCM that starts earlier follows on. NS_E_FILE_WRITE,
    // NS_E_AUDIO_CODEC_ERROR.
    HRESULT Write(const BYTE* data, size_t bytes, QWORD time);
    // Writes every whole encoder frame buffered. NS_E_FILE_WRITE.
    HRESULT Flush();
    // Encodes the rest (the last frame padded with silence) and one frame
    // of silence after it that adds no play time, drains the encoder, writes
    // the trailer and closes the file. NS_E_FILE_WRITE,
    // NS_E_AUDIO_CODEC_ERROR; the file is closed in any case.
    HRESULT End();

private:
    static HRESULT OpenEncoder(const WAVEFORMATEX& codec, AVCodecContext** encoder);
    HRESULT StartInput(QWORD time);
    HRESULT Convert(const BYTE* frames, size_t count);
    HRESULT FillGap(QWORD time);
    HRESULT EncodeBuffered(bool last);
    // `timed`: the packet adds its frame's length to the file's play time
    // (else one tick of the muxer's clock, 1 ms).
    HRESULT EncodeFrame(int take, bool timed = true);
    HRESULT Send(AVFrame* input, bool timed = true);
    void Free();

    FileIo io;
    AVFormatContext* muxer = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    WAVEFORMATEX input{};
    bool inputStarted = false;
    QWORD firstTime = 0;         // of the first PCM, 100-ns units
    uint64_t inputFrames = 0;    // input frames taken, gaps included
    int64_t nextPts = 0;         // of the next encoder frame, in samples
    std::vector<BYTE> partial;   // the bytes of an input frame not yet whole
    HRESULT failure = S_OK;      // the first failure; later writes give it again
};

} // namespace wmf
