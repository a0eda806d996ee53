// Reads an ASF file with libavformat and decodes its audio streams with
// libavcodec to 16-bit interleaved PCM (libswresample), in chunks. Used by the
// reader's thread only. Internal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wmf/HeaderAttributes.h"
#include "wmf/MediaType.h"

struct AVFormatContext;
struct AVPacket;
struct AVFrame;

namespace wmf {

class FileIo;

// One output of the reader: an audio or video stream of the file.
struct ReaderOutput {
    MediaType type;             // audio: the PCM delivered; video: no format block
    bool audio = false;
    WORD formatTag = 0;         // audio: the stream's wave format tag
    HRESULT decodable = S_OK;   // audio: why it cannot be decoded, if it cannot
};

struct DecodedChunk {
    DWORD output = 0;
    QWORD time = 0;     // 100-ns units
    QWORD duration = 0; // 100-ns units
    // The decoder's own store, valid until its next call: copied once, into
    // the sample handed to the callback.
    const BYTE* bytes = nullptr;
    size_t length = 0;
};

class AsfDecoder {
public:
    AsfDecoder();
    AsfDecoder(const AsfDecoder&) = delete;
    AsfDecoder& operator=(const AsfDecoder&) = delete;
    ~AsfDecoder();

    // Opens the file as ASF and prepares a decoder for each audio stream.
    // NS_E_FILE_NOT_FOUND, NS_E_FILE_OPEN_FAILED, NS_E_FILE_READ,
    // NS_E_INVALID_DATA (not ASF, or no audio or video stream).
    HRESULT Open(const std::u16string& path);
    const std::vector<ReaderOutput>& Outputs() const { return outputs; }
    // The file-level header attributes of the open file.
    const HeaderAttributes& Header() const { return header; }
    // Delivers an audio output at another rate or channel count (1 or 2)
    // from the next Restart on.
    void SetOutputFormat(DWORD output, DWORD rate, WORD channels);

    // Prepares a run of the audio outputs from `start` for `duration` (0: to
    // the end), both in 100-ns units. Fails with the reason of the first
    // output when no audio output can be decoded (a file without audio
    // runs and ends at once).
    HRESULT Restart(QWORD start, QWORD duration);
    // The next chunk of PCM (a few thousand frames; the last ones of a
    // stream shorter), valid until the next call; S_FALSE at the end of the
    // run; NS_E_FILE_READ or NS_E_INVALID_DATA when reading fails.
    HRESULT Next(DecodedChunk& chunk);

private:
    struct Stream;

    HRESULT Load();
    void Unload();
    HRESULT ReadPacket();
    void Decode(Stream& stream, const AVPacket* packet);
    void Convert(Stream& stream, const AVFrame* frame);
    bool Emit(Stream& stream, bool final, DecodedChunk& chunk);

    std::u16string path;
    std::unique_ptr<FileIo> io;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<ReaderOutput> outputs;
    HeaderAttributes header;
    std::vector<std::unique_ptr<Stream>> streams; // one per decodable audio output
    std::vector<DWORD> rates;                     // per output: requested rate, 0 for the stream's
    std::vector<WORD> channelCounts;              // per output: requested channels, 0 for the stream's
    bool fresh = false;  // loaded and not yet read
    bool ended = false;  // all packets read and the decoders drained
    int badReads = 0;    // consecutive failed packet reads
    HRESULT failure = S_OK; // a stream could not be converted
};

} // namespace wmf
