#include "decode/Mp3DecodeStage.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/Failure.h"
#include "decode/NoAudio.h"
#include "sonomill.h"

namespace sonomill {

int32_t Mp3DecodeStage::Fail(const char* what)
{
    ReportStageFailure(Component::Mp3Decoder, what, sourcePath, LibraryDetail("libmpg123", decoder.LastMessage()));
    return -1;
}

namespace {

std::string Describe(uint32_t rate, uint32_t channels)
{
    return std::to_string(rate) + " Hz " + (channels == 1 ? "mono" : std::to_string(channels) + " channels");
}

} // namespace

int32_t Mp3DecodeStage::Run(const WAVEFORMATEX*, const void* outFormat, uint32_t, DualString source, DualString,
                            uint32_t nextChunkArgument, Stage* nextStage, uint32_t extra)
{
    ResetFlags();
    bytesRead = 0;
    format = PcmFormatKeeper();
    const auto* announced = static_cast<const WAVEFORMATEX*>(outFormat);
    announcedRate = announced ? announced->nSamplesPerSec : 0;
    announcedChannels = announced ? announced->nChannels : 0;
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
    if (!decoder.SetGapless((extra & SONOMILL_GAPLESS) != 0))
        return Fail("cannot set up gapless decoding in libmpg123 for");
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
    bool ok = DecodeFrames(in.Data(), in.Length(), out);
    in.Consume(in.Length()); // the decoder keeps its own copy
    return ok ? 0 : -1;
}

int32_t Mp3DecodeStage::Drain(StreamBuffer& out) { return DecodeFrames(nullptr, 0, out) ? 0 : -1; }

bool Mp3DecodeStage::HandOn(uint8_t* area, uint32_t written, StreamBuffer& out)
{
    auto rate = static_cast<uint32_t>(decoder.Rate());
    auto channels = static_cast<uint32_t>(decoder.Channels());
    if (!format.Kept()) {
        // The first frames: they must be what the next stage was told.
        if (announcedRate != 0 && (rate != announcedRate || channels != announcedChannels)) {
            Fail(("the audio decodes as " + Describe(rate, channels) + ", not as the " +
                  Describe(announcedRate, announcedChannels) + " its first frame header gave, in")
                     .c_str());
            return false;
        }
        format.Keep(rate, channels);
    }
    if (format.Matches(rate, channels)) {
        out.Commit(written);
        return true;
    }
    // A later segment in another format (reserving room in `out` may move
    // the frame, so it is copied out first).
    frameCopy.assign(area, area + written);
    if (!format.Append(frameCopy.data(), written, rate, channels, out)) {
        Fail(("cannot convert a " + Describe(rate, channels) + " segment to " +
              Describe(format.Rate(), format.Channels()) + " in")
                 .c_str());
        return false;
    }
    return true;
}

bool Mp3DecodeStage::DecodeFrames(const uint8_t* data, uint32_t length, StreamBuffer& out)
{
    // Going on past an error keeps the decoder's queue from growing behind a
    // long run of junk; an error that moves nothing on ends the pass (the
    // next block, or the end-of-stream pass, tries again).
    for (;;) {
        int64_t before = decoder.InputOffset();
        uint32_t written = 0;
        uint8_t* area = out.Reserve(kFrameArea);
        MpegDecoder::DecodeStatus status = decoder.Decode(data, length, area, kFrameArea, written);
        data = nullptr;
        length = 0;
        if (status == MpegDecoder::DECODE_OK) {
            if (written > 0 && !HandOn(area, written, out))
                return false;
        } else if (status != MpegDecoder::DECODE_ERROR || decoder.InputOffset() <= before)
            return true;
    }
}

} // namespace sonomill
