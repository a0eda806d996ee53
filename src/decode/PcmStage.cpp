/*
 * Converts audio between two wave formats by copy, PCM resampling or an ACM stream, with an
 * optional WAV source and WAV destination. Run has to come first: it settles both formats, picks
 * the conversion and, for a source stage, drives the loop. ReadChunk then fills a buffer, Process
 * converts from one buffer to another, and WriteOutput empties the result into the file. Input
 * that a conversion did not take stays in its buffer for the next call. Drain belongs after the
 * last Process, since it closes the converter's stream, and TearDown rewrites the header once the
 * file size is known.
 */
#include "decode/PcmStage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "common/ByteOrder.h"
#include "core/AcmStatus.h"
#include "core/CodecLibraries.h"
#include "core/Failure.h"
#include "sonomill.h"

namespace sonomill {

namespace {

// The largest read of the reader role. A block is `inputChunk` samples of
// nBlockAlign bytes; a file with an absurd block alignment must not make one
// read allocate gigabytes.
constexpr uint64_t kMaxReadBytes = 1u << 20;

// Rounds of the end-of-stream drain; each hands out up to its room.
constexpr int kMaxDrainRounds = 64;

} // namespace

PcmStage::PcmStage() = default;

// After Finalize the ACM stream, the file and the AVIFile flag are already cleared, so the header
// is not written twice. A header failure met here is reported but has no status to return.
PcmStage::~PcmStage() { TearDown(); }

int32_t PcmStage::Finalize() { return TearDown(); }

// Callers get the status of the original failure; what TearDown returns is dropped. A destination
// that is already open still gets its header completed on this way out.
int32_t PcmStage::Fail(Component component, int32_t status, const char* what, const DualString& path,
                       const FailureDetail& detail)
{
    ReportStageFailure(component, what, path, detail);
    TearDown();
    return status;
}

int32_t PcmStage::Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t bufferSize,
                      DualString theSourcePath, DualString theDestinationPath, uint32_t theNextChunk, Stage* theNext,
                      uint32_t extra)
{
    // The flag lets TearDown pair this call with one AVIFileExit, even when Run fails half-way.
    AVIFileInit();
    aviInitialised = true;
    nextChunk = theNextChunk;
    received = 0;
    ResetFlags();
    sourcePath = std::move(theSourcePath);
    destinationPath = std::move(theDestinationPath);
    const bool reader = inFormat == nullptr;

    if (reader) {
        int32_t status = OpenSource();
        if (status < 0)
            return Fail(Component::WavReader, status, "cannot read the WAV file", sourcePath,
                        ReasonDetail(AVIErrorText(status)));
    } else {
        sourceFormat = FormatRecord::CopyOf(inFormat);
    }
    if (!outFormat)
        return Fail(Component::PcmConverter, -1, "no target format for", reader ? sourcePath : destinationPath);
    targetFormat = FormatRecord::CopyOf(static_cast<const WAVEFORMATEX*>(outFormat));

    if (!destinationPath.Empty()) {
        int32_t status = CreateDestination();
        if (status < 0)
            return Fail(Component::WavWriter, status, "cannot create", destinationPath);
    }

    const WAVEFORMATEX& from = *sourceFormat.Get();
    const WAVEFORMATEX& to = *targetFormat.Get();
    // Opened for every pair, also one that copy or the resampler will handle: an open stream
    // supplies inputChunk, and the result code is what a stage without the reader role returns.
    MMRESULT acm = acmStreamOpen(&acmStream, nullptr, sourceFormat.Get(), targetFormat.Get(), nullptr, 0, 0, 0);
    if (acm == MMSYSERR_NOERROR) {
        // Whichever side moves more bytes per second gets about bufferSize
        // bytes per chunk (64-bit product: wide formats pass 4 GiB here).
        uint32_t room = bufferSize;
        // Example: with bufferSize 65536, going from 176400 to 88200 bytes per second gives a room
        // of 32768. The destination query then turns that room into the source bytes that fill it,
        // about 65536.
        if (from.nAvgBytesPerSec > to.nAvgBytesPerSec)
            room = static_cast<uint32_t>(static_cast<uint64_t>(bufferSize) * to.nAvgBytesPerSec / from.nAvgBytesPerSec);
        DWORD chunk = 0;
        acm = acmStreamSize(acmStream, room, &chunk, ACM_STREAMSIZEF_DESTINATION);
        if (acm == MMSYSERR_NOERROR)
            inputChunk = chunk;
    }
    // The size query can fail on a stream that did open, which is why the handle is tested before
    // it is closed.
    if (acm != MMSYSERR_NOERROR) {
        // Copy and resampler do without the stream; only the ACM path fails.
        if (acmStream)
            acmStreamClose(acmStream, 0);
        acmStream = nullptr;
        inputChunk = 0;
    }

    next = theNext;
    firstBlock = true;
    // The comparison takes in cbSize but not the bytes behind the structure. Two 16-bit stereo PCM
    // formats that differ only in cbSize therefore go to the resampler at equal rates, not to the
    // copy.
    identicalFormats = std::memcmp(&from, &to, sizeof(WAVEFORMATEX)) == 0;
    resampler.srcRate = from.nSamplesPerSec;
    resampler.srcChannels = from.nChannels;
    resampler.srcBits = from.wBitsPerSample;
    resampler.dstRate = to.nSamplesPerSec;
    resampler.dstChannels = to.nChannels;
    resampler.dstBits = to.wBitsPerSample;
    // Identical formats come first, so even compressed data is copied without a decoder. The rates
    // are tested here because ResamplerCovers looks only at channels and bits; with a 0 Hz side
    // the resampler gives size 0, and the audio would vanish without an error.
    if (identicalFormats)
        conversion = Conversion::Copy;
    else if (from.wFormatTag == to.wFormatTag && from.wFormatTag == WAVE_FORMAT_PCM && ResamplerCovers(resampler) &&
             from.nSamplesPerSec != 0 && to.nSamplesPerSec != 0)
        conversion = Conversion::Resample;
    else
        conversion = Conversion::Acm; // also the PCM pairs the resampler does not cover
    // Dropped first so that a stage run again does not keep the old one. Conversions that change
    // only channels or sample width stay with the built-in resampler even when the flag is set,
    // and a failed creation ends Run instead of falling back to it.
    cleanResampler.reset();
    const bool rateChange = from.nSamplesPerSec != to.nSamplesPerSec;
    if (conversion == Conversion::Resample && (extra & SONOMILL_CLEAN_RESAMPLE) && rateChange) {
        cleanResampler = SoxrResampler::Create(resampler);
        if (!cleanResampler)
            return Fail(Component::PcmConverter, -1, "libsoxr cannot resample for",
                        reader ? sourcePath : destinationPath, ReasonDetail(CodecProblem(CodecLibrary::soxr).c_str()));
    }

    // Nothing is torn down for a positive ACM code, because copy and resampling still work without
    // the stream. If the conversion does need ACM, the first Process reports it.
    if (!reader)
        return static_cast<int32_t>(acm);

    // A source that needs decoding but has no stream would be read as
    // nothing and reported as converted.
    if (conversion == Conversion::Acm && !acmStream)
        return Fail(Component::WavReader, -1, "cannot decode the audio of", sourcePath, FfmpegDetail());
    // With 0 here ReadChunk would ask for no samples, get no bytes and take that for the end of
    // the source.
    if (inputChunk == 0)
        inputChunk = bufferSize ? bufferSize : 1; // blocks for copy and resampler
    StreamBuffer block;
    return RunSourceLoop(block);
}

int32_t PcmStage::OpenSource()
{
    HRESULT status = source.Open(sourcePath, isNt, OF_READ | OF_SHARE_DENY_READ);
    if (status < 0)
        return status;
    // ReadChunk divides by this value, so zero has to be refused before the first read.
    if (source.Format()->nBlockAlign == 0)
        return AVIERR_BADFORMAT; // no block to read by
    sourceFormat = source.Format();
    nextSample = 0;
    return 0;
}

int32_t PcmStage::CreateDestination()
{
    // CREATE_ALWAYS empties an existing file, and share mode 0 keeps others from opening it while
    // it is being written.
    wavFile = std::make_unique<FileHandle>(destinationPath, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!wavFile->IsOpen())
        return -1;
    // A placeholder until teardown knows the sizes.
    std::memset(wavHeader, 0, sizeof wavHeader);
    uint32_t written = wavFile->Write(wavHeader, sizeof wavHeader);
    // The count starts with the placeholder, so the size limit in WriteOutput applies to the whole
    // file and not just to the audio.
    wavBytes = written;
    return written == sizeof wavHeader ? 0 : -1;
}

// A negative result means a failed read, the end of the source or a cancel. On a cancel the bytes
// just read are already committed to the buffer.
int32_t PcmStage::ReadChunk(StreamBuffer& into)
{
    WaitWhilePaused();
    if (!source.Stream())
        return -1;
    const uint32_t align = sourceFormat->nBlockAlign;
    // inputChunk counts blocks here, whereas ConvertAcm compares it with bytes. With 4-byte blocks
    // and inputChunk 4096, one read brings up to 16384 bytes, which is four ACM chunks.
    uint64_t samples = inputChunk;
    // Example: 4-byte blocks are capped at 262144 per read and blocks of 65535 bytes at 16, so the
    // byte count below always fits in 32 bits.
    samples = std::min<uint64_t>(samples, std::max<uint64_t>(1, kMaxReadBytes / align));
    samples = std::min<uint64_t>(samples, LONG_MAX);
    const uint32_t bytes = static_cast<uint32_t>(samples * align);
    uint8_t* area = into.Reserve(bytes);
    LONG bytesRead = 0, samplesRead = 0;
    HRESULT status = AVIStreamRead(source.Stream(), nextSample, static_cast<LONG>(samples), area, static_cast<LONG>(bytes),
                                   &bytesRead, &samplesRead);
    if (status < 0)
        return status;
    into.Commit(static_cast<uint32_t>(bytesRead));
    // The position stops at INT32_MAX instead of wrapping to a negative sample number.
    nextSample = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(nextSample) + samplesRead, INT32_MAX));
    UpdateProgress();
    if (bytesRead == 0 || cancelled.load())
        return -1;
    return status;
}

void PcmStage::UpdateProgress()
{
    // The stream knows how many frames its blocks hold (a coded block many).
    LONG ms = AVIStreamSampleToTime(source.Stream(), nextSample);
    // A negative time means the stream could not convert the position; the last known progress
    // then stays.
    if (ms >= 0)
        progress.store(ms);
}

int32_t PcmStage::WriteOutput(StreamBuffer& out)
{
    const uint32_t length = out.Length();
    if (!wavFile) {
        out.Consume(length); // a last stage that writes nowhere must not pile up
        return 0;
    }
    if (length == 0)
        return 0;
    // Checked before writing, so a refused block leaves the file as it was. The sum is 64-bit and
    // cannot wrap: 4294967000 bytes plus a block of 400 is over the limit of 4294967294.
    if (wavBytes + length > kMaxWavFileBytes) {
        ReportStageFailure(Component::WavWriter, "the WAV file would pass 4 GiB:", destinationPath);
        return -1;
    }
    uint32_t written = wavFile->Write(out.Data(), length);
    wavBytes += written;
    // After a short write only the bytes that reached the file leave the buffer, so wavBytes and
    // the buffer still agree with the file.
    out.Consume(written);
    if (written < length) {
        ReportStageFailure(Component::WavWriter, "cannot write", destinationPath);
        return -1;
    }
    return 0;
}

int32_t PcmStage::Process(StreamBuffer& in, StreamBuffer& out)
{
    const uint32_t before = in.Length();
    int32_t status = Convert(in, out);
    // Counts what actually left the input, also when Convert fails; a partial frame left behind is
    // counted once a later call takes it.
    received += before - in.Length();
    return status;
}

int32_t PcmStage::Convert(StreamBuffer& in, StreamBuffer& out)
{
    switch (conversion) {
    case Conversion::Copy: {
        if (wavFile)
            return WriteOutput(in); // identical bytes go straight to the file, not through `output`
        uint32_t length = in.Length();
        if (length) {
            std::memcpy(out.Reserve(length), in.Data(), length);
            out.Commit(length);
            in.Consume(length);
        }
        return 0;
    }
    case Conversion::Resample: return ConvertPcm(in, out);
    case Conversion::Acm: return ConvertAcm(in, out);
    }
    return -1;
}

int32_t PcmStage::ConvertPcm(StreamBuffer& in, StreamBuffer& out)
{
    // Never 0 here, because this path is chosen only for 8 or 16 bits and one or two channels;
    // 16-bit stereo gives 4.
    const uint32_t frameBytes = resampler.srcChannels * resampler.srcBits / 8;
    if (cleanResampler) {
        const uint32_t length = in.Length();
        if (cleanResampler->Convert(in.Data(), length, out) < 0)
            return -1;
        // Only whole frames leave the buffer: of 10 bytes in 4-byte frames, 8 are consumed and 2
        // wait for more input.
        in.Consume(length / frameBytes * frameBytes);
        return 0;
    }
    // inBytes must be set before sizing, and sizing must precede the conversion, which reads the
    // outBytes it stores as the end of its output area.
    resampler.inBytes = in.Length();
    uint32_t size = ResampleSize(resampler);
    if (size == kResampleSizeLimit) {
        ReportStageFailure(Component::PcmConverter, "the resampled block is too large for", destinationPath);
        return -1;
    }
    uint8_t* area = out.Reserve(size);
    if (resampler.srcRate > resampler.dstRate)
        Downsample(resampler, in.Data(), area);
    else
        Upsample(resampler, in.Data(), area);
    out.Commit(size);
    // A partial frame stays for the next call, so later frames keep their
    // channel and byte order.
    in.Consume(resampler.inBytes / frameBytes * frameBytes);
    return 0;
}

// Needs an open acmStream. The result is an upper estimate for the buffer; AcmConvert commits only
// what the stream reports as used.
uint32_t PcmStage::AcmRoom(uint32_t length)
{
    const WAVEFORMATEX& from = *sourceFormat.Get();
    const WAVEFORMATEX& to = *targetFormat.Get();
    uint64_t room = 0;
    // Example: 4000 bytes of 16-bit stereo at 44100 Hz to 8-bit mono at 22050 Hz scale by one half
    // three times, giving 500. The four spare blocks added below make it 504, unless the stream's
    // own bound is higher.
    if (from.wBitsPerSample && to.wBitsPerSample && from.nSamplesPerSec && from.nChannels) {
        double estimate = static_cast<double>(to.wBitsPerSample) / from.wBitsPerSample *
                          (static_cast<double>(to.nSamplesPerSec) / from.nSamplesPerSec) *
                          (static_cast<double>(to.nChannels) / from.nChannels) * length;
        room = estimate >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint64_t>(estimate);
    }
    // Compressed formats give no bits to scale by; and a stream may hand out
    // more than the ratio (output it kept back): its own bound covers both.
    DWORD bound = 0;
    if (acmStreamSize(acmStream, length, &bound, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR)
        room = std::max<uint64_t>(room, bound);
    room += 4u * to.nBlockAlign;
    return room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
}

int32_t PcmStage::AcmConvert(StreamBuffer& in, uint32_t length, StreamBuffer& out, uint32_t room, DWORD flags)
{
    static uint8_t noSource = 0;
    acmHeader = ACMSTREAMHEADER{};
    acmHeader.cbStruct = ACMSTREAMHEADER_SIZE32;
    acmHeader.fdwStatus = 0;
    // An empty buffer may have no data pointer, as in Drain; the stream then gets a valid address
    // with length 0.
    acmHeader.pbSrc = in.Data() ? in.Data() : &noSource;
    acmHeader.cbSrcLength = length;
    acmHeader.pbDst = out.Reserve(room);
    acmHeader.cbDstLength = room;
    MMRESULT result = acmStreamPrepareHeader(acmStream, &acmHeader, 0);
    if (result != MMSYSERR_NOERROR) {
        ReportStageFailure(Component::PcmConverter, "the conversion stream refused a block of", sourcePath,
                           FfmpegDetail(AcmStatus(result)));
        return AcmStatus(result);
    }
    result = acmStreamConvert(acmStream, &acmHeader, flags);
    // Unprepared even after a failed conversion, so the header does not stay tied to these
    // buffers. The conversion's own error takes precedence over one from this call.
    MMRESULT unprepared = acmStreamUnprepareHeader(acmStream, &acmHeader, 0);
    if (result == MMSYSERR_NOERROR)
        result = unprepared;
    if (result != MMSYSERR_NOERROR) {
        ReportStageFailure(Component::PcmConverter, "the conversion failed for", sourcePath,
                           FfmpegDetail(AcmStatus(result)));
        return AcmStatus(result);
    }
    // Both counts come from the stream and are capped at what it was offered, so neither buffer
    // can be moved past its end. Source bytes it left unused are offered again next time.
    out.Commit(std::min(acmHeader.cbDstLengthUsed, room));
    in.Consume(std::min(acmHeader.cbSrcLengthUsed, length));
    return 0;
}

int32_t PcmStage::ConvertAcm(StreamBuffer& in, StreamBuffer& out)
{
    if (!acmStream) {
        ReportStageFailure(Component::PcmConverter, "no conversion between the two formats for",
                           sourcePath.Empty() ? destinationPath : sourcePath, FfmpegDetail());
        return -1;
    }
    // One chunk per conversion: a shorter one is the end of the stream, the
    // only conversion that carries END (which drains the decoder and
    // resampler, so it must not fall in the middle of the stream).
    uint32_t length = in.Length();
    // Example with inputChunk 4096: 10000 bytes in the buffer convert 4096 and leave 5904, while
    // 1000 bytes count as the end. A source that is an exact multiple of the chunk ends on a full
    // one without END, which Drain then sends.
    if (inputChunk != 0 && length > inputChunk)
        length = inputChunk;
    const bool end = inputChunk != 0 && length < inputChunk;
    DWORD flags;
    // A source shorter than one chunk gets START and END in the same call. In mid-stream
    // BLOCKALIGN makes the stream take whole blocks only; at the end it is left out, so a last
    // fragment is not held back.
    if (firstBlock)
        flags = ACM_STREAMCONVERTF_START | (end ? ACM_STREAMCONVERTF_END : 0);
    else
        flags = end ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
    return AcmConvert(in, length, out, AcmRoom(length), flags);
}

int32_t PcmStage::Drain(StreamBuffer& out)
{
    // Tested before the conversion kind, which is Resample in this case too; the built-in
    // resampler has seen no input and has no tail to give.
    if (cleanResampler)
        return cleanResampler->Finish(out);
    if (conversion == Conversion::Resample) {
        uint32_t size = ResampleTailSize(resampler);
        ResampleTail(resampler, out.Reserve(size));
        out.Commit(size);
        return 0;
    }
    if (!acmStream || conversion != Conversion::Acm)
        return 0;
    StreamBuffer nothing;
    for (int round = 0; round < kMaxDrainRounds; ++round) {
        // AcmRoom(0) alone can be as small as four blocks, so at least 4096 blocks are offered,
        // 16384 bytes for 16-bit stereo. A round that fills its room may have left more behind and
        // is repeated, up to the round limit.
        uint32_t room = std::max<uint32_t>(AcmRoom(0), 4096u * std::max<uint32_t>(1, targetFormat->nBlockAlign));
        uint32_t before = out.Length();
        int32_t status = AcmConvert(nothing, 0, out, room, ACM_STREAMCONVERTF_END);
        if (status < 0)
            return status;
        if (out.Length() - before < room)
            break; // the stream had no more than this
    }
    return 0;
}

bool PcmStage::CompleteWavHeader()
{
    const WAVEFORMATEX& to = *targetFormat.Get();
    uint32_t size = wavFile->Size();
    if (size == INVALID_FILE_SIZE)
        size = static_cast<uint32_t>(std::min<uint64_t>(wavBytes, kMaxWavFileBytes));
    // The floor of 44 keeps both subtractions below from wrapping. A file of 44144 bytes gets a
    // RIFF size of 44136 and a data size of 44100.
    size = std::max<uint32_t>(size, sizeof wavHeader);
    std::memcpy(wavHeader, "RIFF", 4);
    byte_order::PutLe32(wavHeader + 4, size - 8);
    std::memcpy(wavHeader + 8, "WAVEfmt ", 8);
    byte_order::PutLe32(wavHeader + 16, 16);
    byte_order::PutLe16(wavHeader + 20, to.wFormatTag);
    byte_order::PutLe16(wavHeader + 22, to.nChannels);
    byte_order::PutLe32(wavHeader + 24, to.nSamplesPerSec);
    byte_order::PutLe32(wavHeader + 28, to.nAvgBytesPerSec);
    byte_order::PutLe16(wavHeader + 32, to.nBlockAlign);
    byte_order::PutLe16(wavHeader + 34, to.wBitsPerSample);
    std::memcpy(wavHeader + 36, "data", 4);
    byte_order::PutLe32(wavHeader + 40, size - 44);
    return wavFile->Seek(0, FILE_BEGIN) == 0 && wavFile->Write(wavHeader, sizeof wavHeader) == sizeof wavHeader;
}

// May run more than once, since each resource is cleared after its release. The source is closed
// before AVIFileExit because its handles belong to that library, and the header is written before
// the file handle goes.
int32_t PcmStage::TearDown()
{
    int32_t status = 0;
    if (acmStream)
        acmStreamClose(acmStream, 0);
    acmStream = nullptr;
    source.Close();
    if (wavFile && wavFile->IsOpen() && targetFormat && !CompleteWavHeader()) {
        ReportStageFailure(Component::WavWriter, "cannot complete the WAV header of", destinationPath);
        status = -1;
    }
    wavFile.reset();
    acmHeader = ACMSTREAMHEADER{};
    if (aviInitialised)
        AVIFileExit();
    aviInitialised = false;
    return status;
}

} // namespace sonomill
