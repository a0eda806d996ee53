/*
 * Drives audio blocks through a linked chain of stages. RunSourceLoop reads blocks and gives them
 * to Deliver, which recurses down the chain through each stage's output buffer; Finish makes the
 * same descent once at the end to empty what remains. A negative status stops either descent at
 * once.
 */
#include "core/Stage.h"

#include "core/OsFamily.h"

namespace sonomill {

Stage::Stage() : isNt(IsNtFamily()) {}

Stage::~Stage() = default;

int32_t Stage::Run(const WAVEFORMATEX*, const void*, uint32_t, DualString, DualString, uint32_t, Stage*, uint32_t)
{
    ResetFlags();
    return 0;
}

int32_t Stage::TogglePause()
{
    // fetch_xor flips 0 <-> 1 atomically even when two threads toggle at once.
    return paused.fetch_xor(1) ^ 1;
}

void Stage::Cancel() { cancelled.store(1); }

int32_t Stage::ReadChunk(StreamBuffer&) { return 0; }

int32_t Stage::WriteOutput(StreamBuffer&) { return 0; }

int32_t Stage::Process(StreamBuffer&, StreamBuffer&) { return 0; }

int32_t Stage::Drain(StreamBuffer&) { return 0; }

int32_t Stage::Finalize() { return 0; }

void Stage::ResetFlags()
{
    progress.store(0);
}

void Stage::WaitWhilePaused()
{
    // Testing the cancel flag too lets a cancel end a pause.
    while (paused.load() && !cancelled.load())
        Sleep(50);
}

int32_t Stage::Deliver(Stage& s, StreamBuffer& in)
{
    bool flushing = false;
    // A short input gets one Process call here, since the loop below needs a full chunk. With
    // inputChunk 0 this test is never true.
    if (in.Length() < s.inputChunk) {
        int32_t status = s.Process(in, s.output);
        if (status < 0)
            return status;
        flushing = true;
    }
    // With inputChunk 4096 and 10000 bytes waiting, a stage taking one chunk per call runs twice
    // and leaves 1808 bytes for the next Deliver.
    while ((s.inputChunk != 0 && in.Length() >= s.inputChunk) || (s.inputChunk == 0 && in.Length() > 0)) {
        uint32_t before = in.Length();
        int32_t status = s.Process(in, s.output);
        if (status < 0)
            return status;
        if (in.Length() == before)
            break; // a stage that takes nothing would loop forever
    }
    // Measured before the loop below, which lets the next stage consume this output.
    bool shortOutput = s.output.Length() < s.nextChunk;
    if (s.next) {
        Stage& n = *s.next;
        // When flushing, even less than a full chunk is passed on; the next stage then sees a
        // short input and flushes in turn.
        while ((n.inputChunk != 0 && s.output.Length() >= n.inputChunk) ||
               (n.inputChunk == 0 && s.output.Length() > 0) || (flushing && s.output.Length() > 0)) {
            uint32_t before = s.output.Length();
            int32_t status = Deliver(n, s.output);
            if (status < 0)
                return status;
            if (s.output.Length() == before)
                break;
        }
    } else {
        int32_t status = s.WriteOutput(s.output);
        if (status < 0)
            return status;
    }
    s.firstBlock = false;
    return shortOutput ? 1 : 0;
}

int32_t Stage::Finish(Stage& s, StreamBuffer& in)
{
    while (in.Length() > 0) {
        uint32_t before = in.Length();
        int32_t status = s.Process(in, s.output);
        if (status < 0)
            return status;
        if (in.Length() == before)
            break; // a partial frame that no stage can take
    }
    // Drain follows the leftover input, so what the stage still holds comes out behind the last
    // processed data.
    int32_t status = s.Drain(s.output);
    if (status < 0)
        return status;
    s.firstBlock = false;
    if (s.next)
        return Finish(*s.next, s.output);
    return s.WriteOutput(s.output);
}

int32_t Stage::RunSourceLoop(StreamBuffer& block)
{
    int32_t status = 0;
    // When the first read already fails, nothing is delivered but the Finish pass still runs.
    if (ReadChunk(block) >= 0) {
        for (;;) {
            status = Deliver(*this, block);
            if (status < 0)
                return status;
            if (ReadChunk(block) < 0)
                break;
        }
    }
    int32_t finished = Finish(*this, block);
    // A failure in Finish replaces the loop's status; otherwise the last Deliver result, 0 or 1,
    // stands.
    return finished < 0 ? finished : status;
}

} // namespace sonomill
