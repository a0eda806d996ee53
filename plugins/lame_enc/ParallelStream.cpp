#include "ParallelStream.h"

#include "LameSettings.h"
#include "LameStream.h"
#include "LameTagFrame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace lame_enc {

namespace {

// The longest Layer III frame: 320 kbit/s at 32 kHz, with padding.
constexpr size_t kLongestFrame = 1441;
// Frames fed to an encoder in one call: one, since libmp3lame sizes its
// input buffer to the largest call, in the malloc arena of the worker that
// makes it (32 frames took 295 KB per encoder, and the arenas grew with the
// stream: 57 MiB at thirty minutes on 16 threads, 40 MiB with one frame).
constexpr int64_t kFeedFrames = 1;
// Frames a previous encoder is fed at a time when it goes on past a seam.
constexpr int64_t kExtendFrames = 8;

} // namespace

// kSegmentFrames frames of interleaved PCM, written by the caller's thread
// up to the sample frames dispatched, read by the workers below that. Mapped
// of its own: blocks of this size come and go on different threads, and
// from the heap they would leave it fragmented, growing with the stream.
struct ParallelStream::PcmBlock {
    explicit PcmBlock(size_t count) : bytes(count * sizeof(int16_t))
    {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        samples = static_cast<int16_t*>(mapped);
    }
    ~PcmBlock() { ::munmap(samples, bytes); }
    PcmBlock(const PcmBlock&) = delete;
    PcmBlock& operator=(const PcmBlock&) = delete;
    size_t bytes;
    int16_t* samples;
};

// One encoder's run: frames [first, end) of the stream, sample frames up to
// endSample (the stream's end for the last segment), its blocks.
struct ParallelStream::Segment {
    int64_t index = 0;
    int64_t first = 0;
    int64_t end = 0;
    int64_t endSample = 0;
    int64_t fed = 0; // frames fed so far
    bool final = false;
    int channels = 2;
    int frameSamples = 1152;
    Blocks blocks;
    std::unique_ptr<SegmentEncoder> encoder;
    // Set by the worker, read by the caller's thread once `done`.
    bool done = false;
    bool sound = true;
};

BE_ERR ParallelStream::Open(const BE_CONFIG& config, std::unique_ptr<EncoderStream>* stream)
{
    stream->reset();
    BE_ERR result = LameSettings::Check(config);
    if (result != BE_ERR_SUCCESS)
        return result;
    // Segments start at frame boundaries of the input only when the encoder
    // does not resample.
    if (config.dwThreads < 2 || LameSettings::OutputRate(config) != config.dwSampleRate) {
        std::unique_ptr<LameStream> single;
        result = LameStream::Open(config, &single);
        *stream = std::move(single);
        return result;
    }
    std::unique_ptr<ParallelStream> opened(new ParallelStream(config));
    opened->firstEncoder = SegmentEncoder::Open(config, 0, config.bWriteVBRHeader != FALSE);
    if (!opened->firstEncoder) {
        // The reason, as the single encoder gives it.
        std::unique_ptr<LameStream> single;
        result = LameStream::Open(config, &single);
        return result != BE_ERR_SUCCESS ? result : BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    opened->frameSamples = opened->firstEncoder->FrameSamples();
    opened->delay = opened->firstEncoder->Delay();
    opened->samplesPerChunk = static_cast<DWORD>(opened->frameSamples * opened->channels);
    // The flush hands out what every segment in flight and the one being
    // taken from hold, each at most a segment and its overlap.
    opened->maxInFlight = config.dwThreads + 2;
    opened->minOutputBytes = static_cast<DWORD>(
        (opened->maxInFlight + 2) * (kSegmentFrames + kLeadFrames + kTrailFrames) * kLongestFrame + 2 * kLongestFrame);
    try {
        for (DWORD i = 0; i < config.dwThreads; ++i)
            opened->workers.emplace_back([raw = opened.get()] { raw->Work(); });
    } catch (...) {
        return BE_ERR_NO_MORE_HANDLES; // the destructor joins those started
    }
    *stream = std::move(opened);
    return BE_ERR_SUCCESS;
}

ParallelStream::ParallelStream(const BE_CONFIG& config) : config(config), channels(BeInputChannels(config)) {}

ParallelStream::~ParallelStream()
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        stopping = true;
        queue.clear();
    }
    queueChanged.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void ParallelStream::Work()
{
    for (;;) {
        std::shared_ptr<Segment> segment;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            queueChanged.wait(guard, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            segment = std::move(queue.front());
            queue.pop_front();
        }
        bool sound = false;
        try {
            sound = segment->encoder && Feed(*segment, segment->end);
        } catch (...) {
            // Out of memory: the stream fails at this segment.
        }
        {
            std::lock_guard<std::mutex> guard(queueLock);
            segment->sound = sound;
            segment->done = true;
        }
        queueChanged.notify_all();
    }
}

bool ParallelStream::Feed(Segment& segment, int64_t until)
{
    const int64_t blockSamples = kSegmentFrames * segment.frameSamples;
    while (segment.fed < until) {
        // A run of frames inside one block.
        const int64_t block = segment.fed / kSegmentFrames;
        const int64_t runEnd = std::min({until, (block + 1) * kSegmentFrames, segment.fed + kFeedFrames});
        const int64_t from = segment.fed * segment.frameSamples;
        const int64_t to = std::min(runEnd * segment.frameSamples, segment.endSample);
        auto found = segment.blocks.find(block);
        if (found == segment.blocks.end())
            return false;
        const int16_t* samples = found->second->samples + (from - block * blockSamples) * segment.channels;
        if (to > from && !segment.encoder->Encode(samples, static_cast<size_t>(to - from)))
            return false;
        segment.fed = runEnd;
    }
    if (segment.final && until == segment.end && !segment.encoder->Finished())
        return segment.encoder->Finish();
    return true;
}

void ParallelStream::Dispatch(int64_t end, int64_t endSample, bool final)
{
    auto segment = std::make_shared<Segment>();
    segment->index = nextSegment;
    segment->first = std::max<int64_t>(0, nextSegment * kSegmentFrames - kLeadFrames);
    segment->fed = segment->first;
    segment->end = end;
    segment->endSample = endSample;
    segment->final = final;
    segment->channels = channels;
    segment->frameSamples = frameSamples;
    for (int64_t block = segment->first / kSegmentFrames; block * kSegmentFrames < end; ++block) {
        auto found = blocks.find(block);
        if (found != blocks.end())
            segment->blocks.emplace(block, found->second);
    }
    // Encoders are made here rather than on the workers: libmp3lame's
    // allocations then come and go in one malloc arena, where each freed
    // encoder's memory serves the next, instead of in one arena per worker,
    // which grew with the stream.
    segment->encoder = nextSegment == 0 ? std::move(firstEncoder) : SegmentEncoder::Open(config, segment->first, false);
    ++nextSegment;
    // No later segment starts in a block before the one this starts in.
    blocks.erase(blocks.begin(), blocks.lower_bound(segment->first / kSegmentFrames));
    inFlight.push_back(segment);
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.push_back(std::move(segment));
    }
    queueChanged.notify_one();
}

bool ParallelStream::Collect(size_t waitAbove)
{
    while (!inFlight.empty()) {
        std::shared_ptr<Segment> next = inFlight.front();
        {
            std::unique_lock<std::mutex> guard(queueLock);
            if (!next->done && inFlight.size() <= waitAbove)
                return true;
            queueChanged.wait(guard, [&] { return next->done; });
        }
        inFlight.pop_front();
        if (!next->sound || !Join(next))
            return false;
    }
    return true;
}

bool ParallelStream::Append(Segment& from, int64_t until)
{
    for (; nextFrame < until; ++nextFrame)
        if (!packer.Append(from.encoder->Frame(nextFrame)))
            return false;
    return true;
}

bool ParallelStream::Join(const std::shared_ptr<Segment>& next)
{
    if (!current) {
        current = next;
        const std::vector<BYTE>& placeholder = current->encoder->TagPlaceholder();
        ready.insert(ready.end(), placeholder.begin(), placeholder.end());
        tagTemplate = current->encoder->TagFrame();
        tagDeclined = config.bWriteVBRHeader && placeholder.empty();
        return true;
    }
    Segment& left = *current;
    Segment& right = *next;
    // The previous encoder's frames before the earliest seam go in now, so
    // that an encoder never holds more than a segment and its overlap.
    const int64_t earliest = right.first + kPrimeFrames;
    if (!Append(left, std::min(left.encoder->EndFrame(), earliest)))
        return false;
    const int64_t nominal = right.index * kSegmentFrames;
    for (;;) {
        const int64_t low = std::max(nextFrame, earliest);
        const int64_t high = std::min(left.encoder->EndFrame(), right.encoder->EndFrame() - 1);
        // From the segment's own start on, then back into the overlap.
        std::vector<int64_t> order;
        for (int64_t j = std::max(nominal, low); j <= high; ++j)
            order.push_back(j);
        for (int64_t j = std::min(nominal, high + 1) - 1; j >= low; --j)
            order.push_back(j);
        for (int64_t seam : order) {
            const int64_t base = nextFrame;
            const size_t leftCount = static_cast<size_t>(seam - base);
            auto frameAt = [&](size_t i) -> const EncodedFrame& {
                const int64_t index = base + static_cast<int64_t>(i);
                return index < seam ? left.encoder->Frame(index) : right.encoder->Frame(index);
            };
            if (!packer.Fits(frameAt, static_cast<size_t>(right.encoder->EndFrame() - base), leftCount))
                continue;
            if (!Append(left, seam))
                return false;
            right.encoder->DropBefore(seam);
            current = next;
            packer.TakeReady(&ready);
            return true;
        }
        // No frame fits: the previous encoder goes on over this segment.
        for (const auto& block : right.blocks)
            left.blocks.insert(block);
        left.end = right.end;
        left.endSample = right.endSample;
        left.final = right.final;
        if (left.fed >= right.end) {
            // It has encoded all of it: it takes this segment's place, and
            // ends the stream where this one would have.
            left.index = right.index;
            return !left.final || left.encoder->Finished() || left.encoder->Finish();
        }
        if (!Feed(left, std::min(left.fed + kExtendFrames, right.end)))
            return false;
    }
}

BE_ERR ParallelStream::Hand(BYTE* out, DWORD* outBytes, bool all)
{
    size_t count = std::min<size_t>(ready.size(), minOutputBytes);
    if (all && count < ready.size())
        return BE_ERR_BUFFER_TOO_SMALL;
    if (count > 0)
        std::memcpy(out, ready.data(), count);
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count));
    *outBytes = static_cast<DWORD>(count);
    return BE_ERR_SUCCESS;
}

BE_ERR ParallelStream::Encode(DWORD count, const int16_t* samples, BYTE* out, DWORD* outBytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (flushed || failed || !out || (count > 0 && !samples) || count > samplesPerChunk || count % channels != 0)
        return failed ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    try {
        const int64_t blockSamples = kSegmentFrames * frameSamples;
        for (int64_t taken = 0, frames = count / channels; taken < frames;) {
            const int64_t block = samplesIn / blockSamples;
            auto& slot = blocks[block];
            if (!slot)
                slot = std::make_shared<PcmBlock>(static_cast<size_t>(blockSamples * channels));
            const int64_t into = samplesIn - block * blockSamples;
            const int64_t step = std::min(frames - taken, blockSamples - into);
            std::memcpy(slot->samples + into * channels, samples + taken * channels,
                        static_cast<size_t>(step * channels) * sizeof(int16_t));
            taken += step;
            samplesIn += step;
        }
        // Every segment whose run, overlap included, is in.
        for (;;) {
            const int64_t end = (nextSegment + 1) * kSegmentFrames + kTrailFrames;
            if (samplesIn < end * frameSamples)
                break;
            if (!Collect(maxInFlight - 1)) {
                failed = true;
                return BE_ERR_BUFFER_TOO_SMALL;
            }
            Dispatch(end, end * frameSamples, false);
        }
        if (!Collect(SIZE_MAX)) {
            failed = true;
            return BE_ERR_BUFFER_TOO_SMALL;
        }
    } catch (...) {
        failed = true;
        return BE_ERR_NO_MORE_HANDLES;
    }
    return Hand(out, outBytes, false);
}

BE_ERR ParallelStream::Flush(BYTE* out, DWORD* outBytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (flushed || failed || !out)
        return failed ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    flushed = true;
    try {
        const int64_t totalFrames = (samplesIn + frameSamples - 1) / frameSamples;
        const int64_t lastSegment = std::max<int64_t>(0, (totalFrames + kSegmentFrames - 1) / kSegmentFrames - 1);
        while (nextSegment <= lastSegment) {
            const bool final = nextSegment == lastSegment;
            const int64_t end =
                final ? totalFrames : std::min((nextSegment + 1) * kSegmentFrames + kTrailFrames, totalFrames);
            Dispatch(end, std::min(end * frameSamples, samplesIn), final);
        }
        if (!Collect(0) || !current || !current->final || !current->encoder->Finished())
            return BE_ERR_BUFFER_TOO_SMALL;
        if (!Append(*current, current->encoder->EndFrame()))
            return BE_ERR_BUFFER_TOO_SMALL;
        packer.TakeAll(&ready);

        if (!tagTemplate.empty()) {
            StreamCounts counts;
            counts.frames = packer.FramesTaken();
            counts.musicBytes = packer.BytesTaken();
            counts.starts = &packer.FrameStarts();
            counts.musicCrc = packer.Crc();
            counts.delay = static_cast<unsigned>(delay);
            const int64_t padding = static_cast<int64_t>(counts.frames) * frameSamples - delay - samplesIn;
            counts.padding = static_cast<unsigned>(std::max<int64_t>(0, padding));
            std::vector<BYTE> filled = tagTemplate;
            if (LameTagFrame::Fill(&filled, counts))
                tagFrame = std::move(filled);
        }
        current.reset();
    } catch (...) {
        return BE_ERR_BUFFER_TOO_SMALL;
    }
    return Hand(out, outBytes, true);
}

std::vector<BYTE> ParallelStream::TagFrame()
{
    std::lock_guard<std::mutex> guard(lock);
    return tagFrame;
}

bool ParallelStream::TagFrameDeclined()
{
    std::lock_guard<std::mutex> guard(lock);
    return flushed && tagDeclined;
}

} // namespace lame_enc
