#include "decode/Mp3DecodeStage.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/LibraryState.h"
#include "decode/NoAudio.h"

namespace sonomill {

int32_t Mp3DecodeStage::Fail(const char* what)
{
    LibraryState::ReportFailure(std::string("MP3 decoder: ") + what + " " +
                                (sourcePath.Ansi() ? sourcePath.Ansi() : ""));
    return -1;
}

int32_t Mp3DecodeStage::Run(const WAVEFORMATEX*, const void*, uint32_t, DualString source, DualString,
                            uint32_t nextChunkArgument, Stage* nextStage, uint32_t)
{
    ResetFlags();
    bytesRead = 0;
    sourcePath = std::move(source);
    inputChunk = kBlockBytes;
    firstBlock = true;
    next = nextStage;
    nextChunk = nextChunkArgument;
    if (sourcePath.Empty())
        return 0;

    sourceFile =
        std::make_unique<FileHandle>(sourcePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!sourceFile->IsOpen())
        return Fail("cannot open");
    if (!decoder.Ready())
        return Fail("cannot start libmpg123 for");
    // A file without a single frame header is no MP3 source: failing here
    // keeps an empty output from passing for a conversion. The ID3v2 tag in
    // front of the first frame never reaches the decoder.
    if (!streamInfo.Scan(sourceFile->Handle()))
        return ReportNoAudio(sourcePath);
    uint32_t start = streamInfo.FirstFrameOffset();
    if (sourceFile->Seek(static_cast<int32_t>(start), FILE_BEGIN) != start)
        return 0;

    StreamBuffer block;
    return RunSourceLoop(block);
}

int32_t Mp3DecodeStage::ReadChunk(StreamBuffer& into)
{
    WaitWhilePaused();
    uint8_t* area = into.Reserve(kBlockBytes);
    uint32_t n = sourceFile ? sourceFile->Read(area, kBlockBytes) : 0;
    into.Commit(n);
    bytesRead += n;
    // Bits read over kbit/s: milliseconds of audio.
    if (uint16_t kbps = streamInfo.BitrateKbps(); kbps != 0) {
        uint64_t ms = bytesRead * 8 / kbps;
        progress.store(static_cast<int32_t>(std::min<uint64_t>(ms, std::numeric_limits<int32_t>::max())));
    }
    if (IsCancelled() || n == 0)
        return -1;
    return 0;
}

int32_t Mp3DecodeStage::Process(StreamBuffer& in, StreamBuffer& out)
{
    DecodeFrames(in.Data(), in.Length(), out);
    in.Consume(in.Length()); // the decoder keeps its own copy
    return 0;
}

int32_t Mp3DecodeStage::Drain(StreamBuffer& out)
{
    DecodeFrames(nullptr, 0, out);
    return 0;
}

void Mp3DecodeStage::DecodeFrames(const uint8_t* data, uint32_t length, StreamBuffer& out)
{
    // Going on past an error keeps the decoder's queue from growing behind a
    // long run of junk; an error that moves nothing on ends the pass (the
    // next block, or the end-of-stream pass, tries again).
    for (;;) {
        int64_t before = decoder.InputOffset();
        uint32_t written = 0;
        MpegDecoder::DecodeStatus status = decoder.Decode(data, length, out.Reserve(kFrameArea), kFrameArea, written);
        data = nullptr;
        length = 0;
        if (status == MpegDecoder::DECODE_OK)
            out.Commit(written);
        else if (status != MpegDecoder::DECODE_ERROR || decoder.InputOffset() <= before)
            return;
    }
}

} // namespace sonomill
