// One MP3 stream encoded on worker threads (BE_CONFIG.dwThreads of 2 or
// more). The PCM is cut into segments of kSegmentFrames frames, a fixed
// length, so the bytes do not depend on the thread count. Each segment gets
// its own libmp3lame encoder, which starts kLeadFrames frames early, so that
// its filter bank and psychoacoustics have seen the audio before, and runs
// kTrailFrames past its end, so that its last frames have seen what follows.
//
// The encoders' frames are joined in order by ReservoirPacker. Where one
// encoder's run gives way to the next (the seam), the next one's first frame
// may point its main data back into the bit reservoir, into bytes the
// previous encoder's frames hold. The seam goes at the first frame of the
// overlap, from the segment's own start on, whose main data fits where it
// points or, moved up behind the main data before it, still ends in its own
// body along with the frames after it (ReservoirPacker::Fits). Where no frame
// of the overlap fits, the previous encoder goes on encoding the next
// segment until one does, or instead of that encoder: the stream is never
// cut where its main data would overlap.
//
// The stream starts with the Xing/LAME frame of the first encoder when the
// record asks for one; it is filled in at the end with the whole stream's
// counts (LameTagFrame). Its ReplayGain fields stay unset: each encoder sees
// only a part of the track. An input rate the encoder would resample runs on
// one encoder (LameStream), as the segments must start at frame boundaries.
#pragma once

#include "EncoderStream.h"
#include "ReservoirPacker.h"
#include "SegmentEncoder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lame_enc {

class ParallelStream : public EncoderStream {
public:
    // Frames of a segment (about 3.3 s at 44.1 kHz), and the overlap an
    // encoder gets on each side. A seam is chosen no earlier than
    // kPrimeFrames into the next encoder's run.
    static constexpr int64_t kSegmentFrames = 192;
    static constexpr int64_t kLeadFrames = 24;
    static constexpr int64_t kPrimeFrames = 3;
    static constexpr int64_t kTrailFrames = 4;

    // A stream for a checked record on config.dwThreads workers, into
    // *stream. Results as beInitStream.
    static BE_ERR Open(const BE_CONFIG& config, std::unique_ptr<EncoderStream>* stream);
    ~ParallelStream() override;

    DWORD SamplesPerChunk() const override { return samplesPerChunk; }
    DWORD MinOutputBytes() const override { return minOutputBytes; }
    BE_ERR Encode(DWORD count, const int16_t* samples, BYTE* out, DWORD* outBytes) override;
    BE_ERR Flush(BYTE* out, DWORD* outBytes) override;
    std::vector<BYTE> TagFrame() override;
    bool TagFrameDeclined() override;

private:
    struct PcmBlock;
    struct Segment;
    using Blocks = std::map<int64_t, std::shared_ptr<const PcmBlock>>;

    explicit ParallelStream(const BE_CONFIG& config);
    void Work();
    static bool Feed(Segment& segment, int64_t until);
    void Dispatch(int64_t end, int64_t endSample, bool final);
    // Joins the finished segments in order, waiting for the first while more
    // than `waitAbove` are in flight.
    bool Collect(size_t waitAbove);
    bool Join(const std::shared_ptr<Segment>& next);
    bool Append(Segment& from, int64_t until);
    BE_ERR Hand(BYTE* out, DWORD* outBytes, bool all);

    std::mutex lock; // serialises the entry points
    BE_CONFIG config;
    int channels = 2;
    int frameSamples = 1152;
    int delay = 0;
    DWORD samplesPerChunk = 0;
    DWORD minOutputBytes = 0;
    size_t maxInFlight = 0;
    bool failed = false;
    bool flushed = false;

    // The PCM taken in, by blocks of one segment's length.
    Blocks blocks;
    int64_t samplesIn = 0; // sample frames
    std::unique_ptr<SegmentEncoder> firstEncoder;

    // Workers and their queue.
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::shared_ptr<Segment>> queue;
    bool stopping = false;
    std::vector<std::thread> workers;

    // Dispatched segments in order, not yet joined; the one being taken from.
    std::deque<std::shared_ptr<Segment>> inFlight;
    int64_t nextSegment = 0;
    std::shared_ptr<Segment> current;
    int64_t nextFrame = 0;
    ReservoirPacker packer;
    std::vector<BYTE> ready;
    std::vector<BYTE> tagTemplate;
    bool tagDeclined = false;
    std::vector<BYTE> tagFrame;
};

} // namespace lame_enc
