/*
 * Turns the bytes of one source wave format into samples of one target format, over any number of
 * Convert calls. Sample input goes straight to the converter; coded input goes to the decoder,
 * which hands each frame back through Take, and Take feeds the same converter. Both paths write to
 * one output area, set on the caller's buffer at the start of each call. Without the end flag a
 * call stops taking input once that buffer is full; with it, all input is consumed and both stages
 * are drained.
 */
#include "acm/ConversionStream.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace acm {

namespace {

// Work is done in pieces of at most this size, which bounds the scratch
// memory of one call whatever the caller hands in.
constexpr size_t kPieceFrames = 65536;
constexpr size_t kPieceBytes = 65536;
// A parser may hold back up to a few frames of a stream: four MPEG layer
// III frames of 1152 samples.
constexpr double kParserHeldFrames = 4 * 1152;

// Saturates at the largest whole multiple of `unit` that fits 32 bits, since casting a larger
// double would be undefined. With unit 4 the ceiling is 4294967292.
DWORD ClampToDword(double bytes, size_t unit)
{
    double most = static_cast<double>(0xFFFFFFFFu / unit * unit);
    return static_cast<DWORD>(std::min(bytes, most));
}

} // namespace

ConversionStream::ConversionStream(const WaveDescription& source, const WaveDescription& target)
    : source(source), target(target), converter(SampleLayout::Of(target)),
      output(static_cast<size_t>(target.FrameBytes()))
{
}

ConversionStream::~ConversionStream() = default;

MMRESULT ConversionStream::Open(const WAVEFORMATEX* sourceFormat, const WAVEFORMATEX* targetFormat,
                                std::unique_ptr<ConversionStream>& out)
{
    WaveDescription source, target;
    if (!WaveDescription::Describe(sourceFormat, source) || !WaveDescription::Describe(targetFormat, target) ||
        target.kind != WaveDescription::Kind::Samples)
        return ACMERR_NOTPOSSIBLE;
    std::unique_ptr<ConversionStream> stream(new ConversionStream(source, target));
    SampleLayout input = SampleLayout::Of(source);
    if (source.kind == WaveDescription::Kind::Coded) {
        stream->decoder = CodedDecoder::Open(source);
        if (!stream->decoder)
            return ACMERR_NOTPOSSIBLE;
        // Until the first frame tells otherwise, the decoder is taken to
        // give what the record says.
        input.format = AV_SAMPLE_FMT_S16;
        input.sampleBytes = 2;
    }
    // Setting the input now makes Open refuse a pair the converter cannot handle, and gives
    // DestinationBoundFor a configured converter before the first frame. Take sets it again for
    // each frame.
    if (!stream->converter.SetInput(input, stream->output))
        return ACMERR_NOTPOSSIBLE;
    out = std::move(stream);
    return MMSYSERR_NOERROR;
}

MMRESULT ConversionStream::Convert(ACMSTREAMHEADER& header, DWORD flags)
{
    bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
    output.Begin(header.pbDst, header.cbDstLength);
    sinkFailed = false;
    size_t used = 0;
    bool ok = source.kind == WaveDescription::Kind::Samples
                  ? ConvertSamples(header.pbSrc, header.cbSrcLength, end, used)
                  : DecodeCoded(header.pbSrc, header.cbSrcLength, end, used);
    if (ok && end) {
        // The decoder goes first: its last frames pass through Take into the converter, which must
        // have them before it is drained in turn.
        ok = !decoder || decoder->Drain(*this);
        ok = ok && converter.Drain(output);
    }
    header.cbSrcLengthUsed = static_cast<DWORD>(used);
    header.cbDstLengthUsed = static_cast<DWORD>(output.Written());
    return ok && !sinkFailed ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

bool ConversionStream::ConvertSamples(const uint8_t* data, size_t length, bool end, size_t& used)
{
    size_t frameBytes = static_cast<size_t>(source.FrameBytes());
    size_t whole = length / frameBytes * frameBytes;
    while (used < whole && (end || output.Room() > 0)) {
        size_t frames = std::min((whole - used) / frameBytes, kPieceFrames);
        // Sized to the room left, so input is not consumed far ahead of the output. The result is
        // at least one frame, so the loop advances even when less than that fits.
        if (!end)
            frames = std::min(frames, SourceBytesFilling(output.Room(), frameBytes) / frameBytes);
        const uint8_t* piece = data + used;
        if (!converter.Convert(&piece, static_cast<int>(frames), output))
            return false;
        used += frames * frameBytes;
    }
    // A partial frame at the end cannot be converted.
    if (end)
        used = length;
    return true;
}

bool ConversionStream::DecodeCoded(const uint8_t* data, size_t length, bool end, size_t& used)
{
    // A byte stream can be cut anywhere, a block format only between blocks. With 1152-byte
    // blocks, `most` becomes 56 * 1152 = 64512.
    size_t unit = decoder->Streamed() ? 1 : static_cast<size_t>(decoder->BlockAlign());
    size_t whole = length / unit * unit;
    size_t most = std::max<size_t>(1, kPieceBytes / unit) * unit;
    while (used < whole && (end || output.Room() > 0)) {
        size_t n = std::min(whole - used, most);
        if (!end)
            n = std::min(n, SourceBytesFilling(output.Room(), unit));
        if (!decoder->Decode(data + used, n, *this))
            return false;
        used += n;
    }
    // A partial block at the end: decoded where the codec can, else dropped.
    if (end && used < length) {
        if (!decoder->Decode(data + used, length - used, *this))
            return false;
        used = length;
    }
    return true;
}

bool ConversionStream::Take(const AVFrame& frame)
{
    SampleLayout input;
    input.format = static_cast<AVSampleFormat>(frame.format);
    input.sampleBytes = av_get_bytes_per_sample(input.format);
    input.channels = frame.ch_layout.nb_channels;
    // The mask is meaningful only for native channel order; other orders pass 0.
    input.channelMask = frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0;
    input.rate = frame.sample_rate;
    bool ok = input.sampleBytes > 0 && input.channels > 0 && input.rate > 0 && converter.SetInput(input, output) &&
              converter.Convert(frame.extended_data, frame.nb_samples, output);
    sinkFailed = sinkFailed || !ok;
    return ok;
}

double ConversionStream::SourceFramesPerByte() const
{
    if (source.kind == WaveDescription::Kind::Samples)
        return 1.0 / source.FrameBytes();
    return decoder->FramesPerByte();
}

size_t ConversionStream::SourceBytesFilling(size_t bytes, size_t unit) const
{
    // Example: 1000 bytes of 4-byte frames at 44100 Hz are 250 frames, or 125 frames of a 22050 Hz
    // source; with 2-byte source frames that makes 250 bytes.
    double targetFrames = std::floor(static_cast<double>(bytes) / target.FrameBytes());
    double sourceFrames = targetFrames * source.rate / target.rate;
    // The small addend keeps a quotient that rounding left just under a whole number from losing a
    // byte, and with it a whole unit.
    double sourceBytes = std::floor(sourceFrames / SourceFramesPerByte() + 1e-9);
    double units = std::max(1.0, std::floor(sourceBytes / static_cast<double>(unit)));
    return ClampToDword(units * static_cast<double>(unit), unit);
}

DWORD ConversionStream::SourceBytesFor(DWORD destinationBytes) const
{
    // A streamed codec may have block alignment 0; the unit is then one byte, because
    // SourceBytesFilling divides by it.
    size_t unit = source.kind == WaveDescription::Kind::Samples ? static_cast<size_t>(source.FrameBytes())
                                                                 : std::max<size_t>(1, static_cast<size_t>(source.blockAlign));
    return static_cast<DWORD>(SourceBytesFilling(destinationBytes, unit));
}

DWORD ConversionStream::DestinationBoundFor(DWORD sourceBytes)
{
    double frames;
    if (source.kind == WaveDescription::Kind::Samples) {
        frames = std::floor(static_cast<double>(sourceBytes) / source.FrameBytes());
    } else if (decoder->Streamed()) {
        // For example, 1000 bytes of layer III give at most 1000 * 24 + 4608 = 28608 frames.
        frames = sourceBytes * decoder->MostFramesPerByte() + kParserHeldFrames;
    } else {
        // A partial block counts as a whole one: 1500 bytes in 1024-byte blocks are sized as 2048.
        double blocks = std::ceil(static_cast<double>(sourceBytes) / decoder->BlockAlign());
        frames = blocks * decoder->BlockAlign() * decoder->MostFramesPerByte();
    }
    double outFrames = converter.OutputFramesBound(std::ceil(frames));
    double bytes = outFrames * target.FrameBytes() + static_cast<double>(output.Kept());
    return ClampToDword(bytes, 1);
}

} // namespace acm
