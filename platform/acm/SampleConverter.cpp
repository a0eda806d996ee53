#include "acm/SampleConverter.h"

#include "acm/FfmpegLibraries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

namespace acm {

namespace {

void MakeLayout(int channels, uint64_t mask, AVChannelLayout& layout)
{
    if (mask && std::popcount(mask) == channels && av_channel_layout_from_mask(&layout, mask) == 0)
        return;
    av_channel_layout_default(&layout, channels);
}

// Packed little-endian 24-bit samples to the top of 32-bit ones and back
// (rounded to nearest, clipped).
void Widen24(const uint8_t* in, int32_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i, in += 3)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16 |
                                      static_cast<uint32_t>(in[2]) << 24);
}

void Narrow24(const int32_t* in, uint8_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i, out += 3) {
        int64_t v = (static_cast<int64_t>(in[i]) + 128) >> 8;
        v = std::min<int64_t>(v, 0x7FFFFF);
        auto u = static_cast<uint32_t>(v);
        out[0] = static_cast<uint8_t>(u);
        out[1] = static_cast<uint8_t>(u >> 8);
        out[2] = static_cast<uint8_t>(u >> 16);
    }
}

// Mixes for channel counts libswresample has no matrix for: a mono source
// goes to every output channel; otherwise channel i feeds output i modulo
// the output count, each output averaging what reaches it.
std::vector<double> FoldMatrix(int in, int out)
{
    std::vector<double> matrix(static_cast<size_t>(in * out), 0.0);
    if (in == 1) {
        std::fill(matrix.begin(), matrix.end(), 1.0);
        return matrix;
    }
    if (out > in) {
        for (int o = 0; o < out; ++o)
            matrix[static_cast<size_t>(o * in + o % in)] = 1.0;
        return matrix;
    }
    for (int o = 0; o < out; ++o) {
        int feeding = (in - o + out - 1) / out;
        for (int i = o; i < in; i += out)
            matrix[static_cast<size_t>(o * in + i)] = 1.0 / feeding;
    }
    return matrix;
}

AVSampleFormat SwrFormat(const SampleLayout& side) { return side.sampleBytes == 3 ? AV_SAMPLE_FMT_S32 : side.format; }

} // namespace

SampleLayout SampleLayout::Of(const WaveDescription& description)
{
    SampleLayout layout;
    layout.format = description.sampleFormat;
    layout.sampleBytes = description.sampleBytes;
    layout.channels = description.channels;
    layout.channelMask = description.channelMask;
    layout.rate = description.rate;
    return layout;
}

SampleConverter::SampleConverter(const SampleLayout& target) : target(target) {}

SampleConverter::~SampleConverter() { Release(); }

// Only a converter that built a resampler touches FFmpeg: pass-through
// streams leave it unloaded.
void SampleConverter::Release()
{
    if (swr)
        swr_free(&swr);
}

bool SampleConverter::SetInput(const SampleLayout& layout, OutputArea& out)
{
    if (layout == input && (passThrough || pending || swr))
        return true;
    if (swr && !Drain(out))
        return false;
    Release();
    input = layout;
    Build();
    return true;
}

void SampleConverter::Build()
{
    passThrough = input.format == target.format && input.sampleBytes == target.sampleBytes &&
                  input.channels == target.channels && input.rate == target.rate &&
                  (input.channelMask == target.channelMask || !input.channelMask || !target.channelMask);
    pending = !passThrough;
}

bool SampleConverter::Ready()
{
    if (swr || !pending)
        return swr != nullptr;
    pending = false;
    if (!FfmpegProblem().empty())
        return false;
    // Mono is spread to every channel at full level, as a PCM converter
    // does; other pairs get libswresample's own matrix where it has one.
    bool spreadMono = input.channels == 1 && target.channels > 1;
    swr = Make(spreadMono);
    if (!swr && !spreadMono && input.channels != target.channels)
        swr = Make(true);
    return swr != nullptr;
}

SwrContext* SampleConverter::Make(bool foldChannels) const
{
    AVChannelLayout inLayout{}, outLayout{};
    MakeLayout(input.channels, input.channelMask, inLayout);
    MakeLayout(target.channels, target.channelMask, outLayout);
    SwrContext* context = nullptr;
    bool ok = swr_alloc_set_opts2(&context, &outLayout, SwrFormat(target), target.rate, &inLayout, SwrFormat(input),
                                  input.rate, 0, nullptr) == 0;
    if (ok && foldChannels) {
        std::vector<double> matrix = FoldMatrix(input.channels, target.channels);
        ok = swr_set_matrix(context, matrix.data(), input.channels) == 0;
    }
    ok = ok && swr_init(context) == 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!ok)
        swr_free(&context);
    return context;
}

bool SampleConverter::Convert(const uint8_t* const* planes, int frames, OutputArea& out)
{
    if (frames <= 0)
        return true;
    if (passThrough) {
        size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(OutputFrameBytes());
        std::memcpy(out.Reserve(bytes), planes[0], bytes);
        out.Commit(bytes);
        return true;
    }
    if (!Ready())
        return false;
    const uint8_t* widened = nullptr;
    if (input.sampleBytes == 3) {
        size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(input.channels);
        wideIn.resize(samples);
        Widen24(planes[0], wideIn.data(), samples);
        widened = reinterpret_cast<const uint8_t*>(wideIn.data());
        planes = &widened;
    }
    return Resample(planes, frames, out);
}

bool SampleConverter::Resample(const uint8_t* const* planes, int frames, OutputArea& out)
{
    // Null planes: the resampler hands out what it holds.
    int capacity = swr_get_out_samples(swr, frames);
    if (capacity <= 0)
        return capacity == 0;
    auto** in = const_cast<const uint8_t**>(planes);
    size_t samples = static_cast<size_t>(capacity) * static_cast<size_t>(target.channels);
    if (target.sampleBytes == 3) {
        wideOut.resize(samples);
        auto* area = reinterpret_cast<uint8_t*>(wideOut.data());
        int produced = swr_convert(swr, &area, capacity, in, frames);
        if (produced < 0)
            return false;
        samples = static_cast<size_t>(produced) * static_cast<size_t>(target.channels);
        Narrow24(wideOut.data(), out.Reserve(samples * 3), samples);
        out.Commit(samples * 3);
        return true;
    }
    size_t frameBytes = static_cast<size_t>(OutputFrameBytes());
    uint8_t* area = out.Reserve(static_cast<size_t>(capacity) * frameBytes);
    int produced = swr_convert(swr, &area, capacity, in, frames);
    out.Commit(produced > 0 ? static_cast<size_t>(produced) * frameBytes : 0);
    return produced >= 0;
}

bool SampleConverter::Drain(OutputArea& out)
{
    // Without a rate change every input frame has been converted already.
    if (passThrough || !swr || input.rate == target.rate)
        return true;
    bool ok = Resample(nullptr, 0, out);
    // A drained resampler takes no more input; the next one starts afresh.
    Release();
    Build();
    return ok;
}

double SampleConverter::OutputFramesBound(double frames)
{
    if (passThrough || (!swr && !pending))
        return frames;
    // A resampler not set up yet holds nothing, as a new one does.
    double held = swr ? static_cast<double>(swr_get_delay(swr, target.rate)) : 0.0;
    // The filter's reach at the end, in output frames, with room to spare.
    double tail = 32.0 * target.rate / input.rate + 16;
    return std::ceil(frames * target.rate / input.rate) + held + tail;
}

} // namespace acm
