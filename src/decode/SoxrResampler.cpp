#include "decode/SoxrResampler.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/CodecLibraries.h"
#include "core/Failure.h"

namespace sonomill {

namespace {

// soxr reads and writes 16-bit samples in the host's order; the PCM is
// little-endian.
static_assert(std::endian::native == std::endian::little);

// Output frames soxr is given room for beyond the ratio in one call.
constexpr uint64_t kSpareFrames = 64;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// An equal-rate ResampleState from one format to another, which converts
// width and channels exactly and without delay.
ResampleState Reformat(uint32_t rate, uint32_t fromChannels, uint32_t fromBits, uint32_t toChannels, uint32_t toBits)
{
    ResampleState s;
    s.srcRate = s.dstRate = rate;
    s.srcChannels = fromChannels;
    s.srcBits = fromBits;
    s.dstChannels = toChannels;
    s.dstBits = toBits;
    return s;
}

} // namespace

SoxrResampler::SoxrResampler(const ResampleState& theFormats) : formats(theFormats)
{
    formats.inBytes = formats.outBytes = 0;
    // Mono on either side is resampled as mono: mixed before, spread after.
    channels = std::min(formats.srcChannels, formats.dstChannels);
    toSoxr = Reformat(formats.srcRate, formats.srcChannels, formats.srcBits, channels, 16);
    fromSoxr = Reformat(formats.dstRate, channels, 16, formats.dstChannels, formats.dstBits);
    convertIn = formats.srcChannels != channels || formats.srcBits != 16;
    convertOut = formats.dstChannels != channels || formats.dstBits != 16;
}

std::unique_ptr<SoxrResampler> SoxrResampler::Create(const ResampleState& formats)
{
    if (!ResamplerCovers(formats) || formats.srcRate == 0 || formats.dstRate == 0 || formats.srcRate == formats.dstRate)
        return nullptr;
    if (!CodecProblem(CodecLibrary::soxr).empty())
        return nullptr;
    std::unique_ptr<SoxrResampler> made(new SoxrResampler(formats));
    if (!made->Open())
        return nullptr;
    return made;
}

bool SoxrResampler::Open()
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER; // dither would make the output differ from run to run
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1); // the library starts no thread
    soxr_error_t error = nullptr;
    resampler = soxr_create(formats.srcRate, formats.dstRate, channels, &error, &io, &quality, &runtime);
    return resampler && !error;
}

SoxrResampler::~SoxrResampler()
{
    if (resampler)
        soxr_delete(resampler);
}

int32_t SoxrResampler::Resample(const int16_t* input, uint64_t frames)
{
    uint64_t taken = 0;
    for (;;) {
        const uint64_t room = CeilDiv((frames - taken) * formats.dstRate, formats.srcRate) + kSpareFrames;
        const size_t have = resampled.size();
        resampled.resize(have + room * channels);
        size_t used = 0, made = 0;
        soxr_error_t error = soxr_process(resampler, input ? input + taken * channels : nullptr, frames - taken, &used,
                                          resampled.data() + have, room, &made);
        resampled.resize(have + made * channels);
        if (error) {
            ReportStageFailure(Component::PcmConverter, "libsoxr cannot resample", DualString(), ReasonDetail(error));
            return -1;
        }
        taken += used;
        // Done when the input is taken and soxr had room to spare; the end
        // (no input) runs until soxr gives nothing more.
        if (input ? taken >= frames && made < room : made == 0)
            return 0;
    }
}

void SoxrResampler::Emit(uint64_t frames, StreamBuffer& out)
{
    frames = std::min<uint64_t>(frames, resampled.size() / channels);
    if (frames == 0)
        return;
    const uint32_t bytes = static_cast<uint32_t>(frames * channels * sizeof(int16_t));
    const auto* from = reinterpret_cast<const uint8_t*>(resampled.data());
    if (convertOut) {
        fromSoxr.inBytes = bytes;
        const uint32_t size = ResampleSize(fromSoxr);
        Upsample(fromSoxr, from, out.Reserve(size));
        out.Commit(size);
    } else {
        std::memcpy(out.Reserve(bytes), from, bytes);
        out.Commit(bytes);
    }
    resampled.erase(resampled.begin(), resampled.begin() + static_cast<ptrdiff_t>(frames * channels));
    outFrames += frames;
}

int32_t SoxrResampler::Convert(const uint8_t* input, uint32_t inBytes, StreamBuffer& out)
{
    const uint32_t frameBytes = formats.srcChannels * formats.srcBits / 8;
    const uint32_t frames = inBytes / frameBytes;
    if (frames == 0)
        return 0;
    const uint32_t bytes = frames * frameBytes;
    const uint8_t* samples = input;
    if (convertIn) {
        toSoxr.inBytes = bytes;
        staged.resize(ResampleSize(toSoxr));
        Upsample(toSoxr, input, staged.data());
        samples = staged.data();
    } else if (reinterpret_cast<uintptr_t>(input) % alignof(int16_t) != 0) {
        staged.assign(input, input + bytes);
        samples = staged.data();
    }
    inFrames += frames;
    if (Resample(reinterpret_cast<const int16_t*>(samples), frames) < 0)
        return -1;
    Emit(resampled.size() / channels, out);
    return 0;
}

int32_t SoxrResampler::Finish(StreamBuffer& out)
{
    // soxr's own flush falls a frame short of the exact length at some
    // ratios: silence past the end gives it the frames it lacks.
    const std::vector<int16_t> silence((2 * CeilDiv(formats.srcRate, formats.dstRate) + 2) * channels, 0);
    if (Resample(silence.data(), silence.size() / channels) < 0 || Resample(nullptr, 0) < 0)
        return -1;
    const uint64_t total = CeilDiv(inFrames * formats.dstRate, formats.srcRate);
    if (total <= outFrames)
        return 0;
    const uint64_t missing = total - outFrames;
    if (resampled.size() / channels < missing)
        resampled.resize(missing * channels, 0);
    Emit(missing, out);
    resampled.clear();
    return 0;
}

} // namespace sonomill
