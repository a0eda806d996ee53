#include "api/Converter.h"

#include <new>
#include <string>

#include "api/RouteTable.h"
#include "api/SourceKinds.h"
#include "avifile/AviFile.h"
#include "com/Com.h"
#include "core/LibraryState.h"
#include "core/OsFamily.h"

namespace sonomill {

namespace {

// The highest sample rate converted, source or output: the fastest rate
// recorders write (768 kHz). Headers claim rates of hundreds of MHz when
// damaged, and a resampler asked for such a ratio builds filters of
// gigabytes for minutes.
constexpr DWORD kHighestRate = 768000;

// Reports and returns false when `rate` is beyond kHighestRate.
bool RateIsConvertible(DWORD rate, const std::string& what)
{
    if (rate <= kHighestRate)
        return true;
    LibraryState::ReportFailure(what + " has a sample rate of " + std::to_string(rate) + " Hz; at most " +
                                std::to_string(kHighestRate) + " Hz converts");
    return false;
}

} // namespace

Converter::Converter() : isNt(IsNtFamily())
{
    CoInitialize(nullptr);
    AVIFileInit();
}

Converter::~Converter()
{
    TearDownSlots();
    AVIFileExit();
    CoUninitialize();
}

int32_t Converter::Convert(ConvertJob* theJob)
{
    DualString source(theJob->sourcePath);
    DualString destination(theJob->destinationPath);
    job = theJob;

    int32_t status = -1;
    try {
        SourceKinds::Identified identified = SourceKinds::Identify(source);
        SourceType type = identified.kind ? identified.kind->type : kSourceUnknown;
        auto* outputFormat = reinterpret_cast<WAVEFORMATEX*>(&theJob->outputFormat);
        const FormatRecord& probed = identified.facts.format;
        if (identified.refusal)
            LibraryState::ReportFailure(*identified.refusal); // it changed since the session looked
        else if ((!probed || RateIsConvertible(probed->nSamplesPerSec, source.Ansi() ? source.Ansi() : "the source")) &&
            RateIsConvertible(outputFormat->nSamplesPerSec, "the requested output"))
            status = RouteTable::Run(*this, type, source, destination, probed, outputFormat);
    } catch (const std::bad_alloc&) {
        // A buffer the stages could not have: the conversion fails, and the
        // stages are still torn down below so that their files are closed.
        LibraryState::ReportFailure("out of memory");
        status = -1;
    }

    bool completed = TearDownSlots();
    return status < 0 || !completed ? -1 : resultCode.load();
}

int32_t Converter::Progress()
{
    std::lock_guard<std::mutex> hold(slotLock);
    int slot = reportedSlot.load();
    Stage* stage = slot >= 0 && slot < 3 ? slots[static_cast<size_t>(slot)].stage.get() : nullptr;
    return stage ? stage->Progress() : 0;
}

int32_t Converter::TogglePause()
{
    std::lock_guard<std::mutex> hold(slotLock);
    int32_t now = paused.fetch_xor(1) ^ 1;
    for (auto& slot : slots)
        if (slot.stage)
            slot.stage->TogglePause();
    return now;
}

void Converter::Cancel(int32_t code)
{
    std::lock_guard<std::mutex> hold(slotLock);
    resultCode.store(code);
    cancelRequested.store(true);
    for (auto& slot : slots)
        if (slot.stage)
            slot.stage->Cancel();
}

bool Converter::TearDownSlots()
{
    bool completed = true;
    for (auto& slot : slots) {
        std::unique_ptr<Stage> stage;
        {
            std::lock_guard<std::mutex> hold(slotLock);
            stage = std::move(slot.stage);
        }
        // Outside the lock: finishing may flush and write for a while.
        if (stage && stage->Finalize() < 0)
            completed = false;
        stage.reset();
    }
    return completed;
}

Stage* Converter::PutStage(int slot, std::unique_ptr<Stage> stage)
{
    std::lock_guard<std::mutex> hold(slotLock);
    auto& place = slots[static_cast<size_t>(slot)].stage;
    place = std::move(stage);
    // Under the lock, so that a toggle cannot fall between the stage's
    // arrival and this: the stage's state always matches the converter's.
    if (place && paused.load())
        place->TogglePause();
    if (place && cancelRequested.load())
        place->Cancel();
    return place.get();
}

} // namespace sonomill
