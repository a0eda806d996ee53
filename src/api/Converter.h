// The per-call object that runs one conversion: identifies and probes the
// source (SourceKinds), runs the route for (source type, output kind) and holds
// the route's stages in three slots while the chain runs.
//
// Threads: Convert runs on the ConvertFile thread. Progress, TogglePause and
// Cancel may be called from any thread while it runs; they reach the stages
// under a lock that also guards the slots, so a stage is never used while it
// is being destroyed. The converter keeps the requested pause and cancel and
// gives them to each stage as it is put in its slot, so that a request made
// while the route is still starting holds from the source's first read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/SourceType.h"
#include "core/DualString.h"
#include "core/FormatRecord.h"
#include "core/Stage.h"
#include "sonomill.h"

namespace sonomill {

class Converter {
public:
    // Initialises COM for the calling thread and the AVIFile library.
    Converter();
    // Destroys the stages, then undoes both initialisations.
    virtual ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Runs the conversion of `job` (whose destinationPath already names the
    // temporary file). Returns -1 on failure, else the code of the last Cancel
    // (0 without one). A converter runs one conversion: a Cancel or Pause that
    // came before Convert holds for it.
    int32_t Convert(ConvertJob* job);

    // Any thread:
    int32_t Progress();
    int32_t TogglePause();
    void Cancel(int32_t code);

    // Finalizes, then destroys, the stages of all slots (0 to 2). False when
    // a stage could not complete its output.
    bool TearDownSlots();

    // For the routes:
    // Stores `stage` in `slot` (0 to 2) and returns it; the converter owns it.
    // A pending pause or cancel is applied to the stage at once.
    Stage* PutStage(int slot, std::unique_ptr<Stage> stage);
    void SetReportedSlot(int slot) { reportedSlot.store(slot); }
    ConvertJob* Job() const { return job; }
    bool IsNt() const { return isNt; }

private:
    struct Slot {
        std::unique_ptr<Stage> stage;
    };

    std::atomic<int32_t> resultCode{0};
    std::atomic<int32_t> reportedSlot{0};
    std::atomic<int32_t> paused{0};
    std::atomic<bool> cancelRequested{false};
    bool isNt;
    std::array<Slot, 3> slots;
    ConvertJob* job = nullptr;
    std::mutex slotLock; // guards the slots' stage pointers against use during teardown
};

} // namespace sonomill
