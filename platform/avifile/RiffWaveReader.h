// Reads a RIFF/WAVE file through the kernel's file calls: finds the "fmt "
// and "data" chunks among whatever else the file holds, keeps the format
// record and reads whole blocks of the data.
//
// What real files hold and this copes with: chunks before and after the two
// (LIST, fact, bext, JUNK, ...), odd chunk sizes followed by their pad byte, a
// "fmt " chunk after the data, a data size of 0 or 0xFFFFFFFF as streaming
// writers leave it (the data runs to the end of the file), a data chunk that
// claims more than the file holds (what is there is read), a RIFF size that
// disagrees with the file (ignored). Nothing is ever read outside the file or
// written outside the caller's buffer.
//
// RF64 and BW64 files (broadcast and recording tools past 4 GiB) are read
// too: their ds64 chunk gives the 64-bit data size and sample count where the
// 32-bit fields hold 0xFFFFFFFF. A big-endian RIFX file is recognised and
// refused with AVIERR_BIGENDIAN.
//
// Frames: for PCM-like formats a block is one frame. For coded formats a
// block holds many, and a short last block still counts; the frame count
// comes from the fact chunk, bounded by the blocks times the samples per
// block the format record gives (ADPCM, GSM), else from either alone, and
// only without both from the byte rate.
//
// Threads: Open and Close on one thread while no read runs; ReadBlocks may
// come from several threads at once (seek and read are serialised).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "win32/WaveFormat.h"
#include "win32/WinTypes.h"

class RiffWaveReader {
public:
    RiffWaveReader() = default;
    ~RiffWaveReader();
    RiffWaveReader(const RiffWaveReader&) = delete;
    RiffWaveReader& operator=(const RiffWaveReader&) = delete;

    // Opens and parses the file (the narrow path is UTF-8). AVIERR_OK, or
    // AVIERR_FILEOPEN, AVIERR_FILEREAD, AVIERR_BADFORMAT, AVIERR_BIGENDIAN,
    // AVIERR_MEMORY; on failure the reader is closed. Opening again closes the previous file.
    HRESULT Open(LPCWSTR path);
    HRESULT Open(LPCSTR path);
    void Close();
    bool IsOpen() const { return file != INVALID_HANDLE_VALUE; }

    // The format record: the "fmt " chunk, at least 18 bytes (a 16-byte
    // chunk gets cbSize 0); cbSize is cut to the bytes the record holds.
    // Empty when closed.
    const std::vector<uint8_t>& FormatRecord() const { return format; }
    const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
    WORD BlockAlign() const { return blockAlign; }

    // Where the audio data lies in the file and how many blocks it has (a
    // trailing partial block counts for coded formats only).
    uint64_t DataOffset() const { return dataOffset; }
    uint64_t DataBytes() const { return dataBytes; }
    uint64_t BlockCount() const;
    // Bytes of `count` blocks from block `first` on, within the data.
    uint64_t BlockBytes(uint64_t first, uint64_t count) const;
    // True when a block is one sample frame (PCM, float, A-law, mu-law).
    bool BlockIsFrame() const;
    // Sample frames of the whole stream, and before block `block` (in
    // proportion for coded formats); 0 when closed.
    uint64_t FrameCount() const;
    uint64_t FramesBefore(uint64_t block) const;

    // Reads up to `count` blocks from block `first` into `buffer`, limited to
    // what exists and to `bufferBytes` (whole BlockAlign units of it);
    // `blocksRead` and `bytesRead` get what was read (a short last block
    // gives fewer than blocksRead × BlockAlign bytes). From the
    // last block on nothing is read. One seek (only when the file is not
    // already there) and one read. AVIERR_OK, or AVIERR_FILEREAD, or
    // AVIERR_BADHANDLE when closed. A file that shrank since Open gives the
    // whole blocks still there.
    HRESULT ReadBlocks(uint64_t first, uint64_t count, void* buffer, uint32_t bufferBytes, uint32_t& blocksRead,
                       uint32_t& bytesRead);

private:
    // Takes the handle of a file just opened (or INVALID_HANDLE_VALUE) and parses it.
    HRESULT Adopt(HANDLE opened);
    HRESULT Parse();
    HRESULT ReadFormatChunk(uint64_t offset, uint32_t size);
    // wSamplesPerBlock of the formats whose record has it, else 0.
    uint32_t SamplesPerBlock() const;
    // Reads `bytes` at `offset`; `got` may come back short at the end of file.
    HRESULT ReadAt(uint64_t offset, void* into, uint32_t bytes, uint32_t& got);

    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t fileSize = 0;
    uint64_t position = UINT64_MAX; // file position after the last read; unknown at first
    std::vector<uint8_t> format;
    WORD blockAlign = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
    uint64_t factFrames = 0; // the fact chunk's sample count, 0 when none
    std::mutex readLock; // guards `position` and the handle's file position
};
