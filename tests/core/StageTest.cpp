#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/Stage.h"

using sonomill::Stage;
using sonomill::StreamBuffer;

namespace {

// Copies its input to its output, `inputChunk` bytes (or all) per step, and
// records the size of each step.
class CopyStage : public Stage {
public:
    explicit CopyStage(uint32_t chunk) { inputChunk = chunk; }
    void Link(Stage* to) { next = to; nextChunk = to ? to->InputChunk() : 0; }
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override
    {
        uint32_t n = inputChunk != 0 && in.Length() > inputChunk ? inputChunk : in.Length();
        steps.push_back(n);
        std::memcpy(out.Reserve(n), in.Data(), n);
        out.Commit(n);
        in.Consume(n);
        return 0;
    }
    std::vector<uint32_t> steps;
};

// The last stage: keeps what it is given to write.
class SinkStage : public Stage {
public:
    explicit SinkStage(uint32_t chunk) { inputChunk = chunk; }
    int32_t Process(StreamBuffer& in, StreamBuffer& out) override
    {
        std::memcpy(out.Reserve(in.Length()), in.Data(), in.Length());
        out.Commit(in.Length());
        in.Consume(in.Length());
        return 0;
    }
    int32_t WriteOutput(StreamBuffer& out) override
    {
        ++writes;
        written.insert(written.end(), out.Data(), out.Data() + out.Length());
        out.Consume(out.Length());
        return 0;
    }
    int writes = 0;
    std::vector<uint8_t> written;
};

// A source stage reading an in-memory "file" in blocks.
class MemorySource : public CopyStage {
public:
    MemorySource(std::vector<uint8_t> bytes, uint32_t block, uint32_t chunk) : CopyStage(chunk), data(std::move(bytes)), blockSize(block) {}
    int32_t RunLoop() { return RunSourceLoop(buffer); }
    int32_t ReadChunk(StreamBuffer& into) override
    {
        WaitWhilePaused();
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(blockSize, data.size() - position));
        std::memcpy(into.Reserve(n), data.data() + position, n);
        into.Commit(n);
        position += n;
        ++reads;
        return (n == 0 || IsCancelled()) ? -1 : 0;
    }
    std::vector<uint8_t> data;
    size_t position = 0;
    uint32_t blockSize;
    int reads = 0;
    StreamBuffer buffer;
};

std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

TEST(Stage, ShortLastBlockFlushesTheChain)
{
    SinkStage sink(10240);
    MemorySource source(Bytes(25000), 10240, 10240);
    source.Link(&sink);
    EXPECT_GE(source.RunLoop(), 0);
    EXPECT_EQ(source.steps, (std::vector<uint32_t>{10240, 10240, 4520}));
    EXPECT_EQ(sink.written, source.data); // the 4520 bytes below the sink's chunk were handed on too
}

TEST(Stage, WholeChunksAreNotLostAtTheEnd)
{
    // 20480 bytes in two full blocks: no short block ever arrives, so only the
    // end-of-stream pass hands on what waits below the middle stage's chunk.
    SinkStage sink(0);
    CopyStage middle(3000);
    middle.Link(&sink);
    MemorySource source(Bytes(20480), 10240, 10240);
    source.Link(&middle);
    EXPECT_GE(source.RunLoop(), 0);
    EXPECT_EQ(sink.written, source.data);
}

TEST(Stage, ChunkZeroTakesEveryBufferAtOnceAndNeverFlushes)
{
    SinkStage sink(0);
    CopyStage any(0);
    any.Link(&sink);
    StreamBuffer in;
    std::memcpy(in.Reserve(5000), Bytes(5000).data(), 5000);
    in.Commit(5000);
    EXPECT_EQ(Stage::Deliver(any, in), 0);
    EXPECT_EQ(any.steps, (std::vector<uint32_t>{5000}));
    EXPECT_EQ(sink.written.size(), 5000u);

    StreamBuffer empty;
    int writesBefore = sink.writes;
    EXPECT_EQ(Stage::Deliver(sink, empty), 0);
    EXPECT_EQ(sink.writes, writesBefore + 1); // the last stage still writes once
}

TEST(Stage, DeliverReportsAShortOutput)
{
    SinkStage sink(10240);
    CopyStage small(100);
    small.Link(&sink);
    StreamBuffer in;
    in.Reserve(300);
    in.Commit(300);
    EXPECT_EQ(Stage::Deliver(small, in), 1); // 300 bytes stay below the sink's chunk
    EXPECT_EQ(small.Output().Length(), 300u);
}

class FailingStage : public CopyStage {
public:
    FailingStage() : CopyStage(0) {}
    int32_t Process(StreamBuffer&, StreamBuffer&) override { return -5; }
};

TEST(Stage, AFailureStopsTheSourceLoopAndSkipsTheFinalPass)
{
    FailingStage failing;
    MemorySource source(Bytes(50000), 10240, 10240);
    source.Link(&failing);
    EXPECT_EQ(source.RunLoop(), -5);
    EXPECT_EQ(source.reads, 1);
}

TEST(Stage, PauseTogglesAndCancelEndsAWaitingPause)
{
    Stage plain;
    EXPECT_EQ(plain.TogglePause(), 1);
    EXPECT_EQ(plain.TogglePause(), 0);

    SinkStage sink(0);
    MemorySource source(Bytes(1000000), 1000, 1000);
    source.Link(&sink);
    source.TogglePause();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_GE(source.RunLoop(), 0);
    canceller.join();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(source.reads, 1); // the loop stops after the read that saw the cancel
    EXPECT_EQ(sink.written.size(), 1000u); // and still hands on that block
}

} // namespace
