// The exported functions. No exception crosses them: anything thrown inside
// (an allocation failure) becomes a failed conversion.
#define SONOMILL_BUILDING
#include "sonomill.h"

#include <new>
#include <string>

#include "api/ConvertSession.h"
#include "api/SourceInfo.h"
#include "api/WmaBitrates.h"
#include "core/LibraryState.h"

using sonomill::ConvertSession;

// Converter::Convert casts the job's outputFormat to a WAVEFORMATEX and RouteTable copies 18 bytes
// from it, so any difference in size would misread the host's record.
static_assert(sizeof(SonomillWaveFormat) == 18, "the output format is a WAVEFORMATEX");
static_assert(offsetof(ConvertJob, outputFormat) == 2 * sizeof(void*), "outputFormat follows the two paths");
// The two pointers take 8 or 16 bytes and the record 18 more, so two bytes of padding put bitrate
// at 8 + 20 = 28 or 16 + 20 = 36. A host that packs the struct differently would pass this and
// later fields at wrong offsets.
static_assert(offsetof(ConvertJob, bitrate) == 2 * sizeof(void*) + 20, "bitrate at 28 (32-bit) or 36 (64-bit)");
static_assert(offsetof(ConvertJob, mp3Mode) == 2 * sizeof(void*) + 24, "mp3Mode at 32 or 40");
static_assert(offsetof(ConvertJob, oggMinBitrate) == 2 * sizeof(void*) + 32, "oggMinBitrate at 40 or 48");
static_assert(offsetof(ConvertJob, vbrEnabled) == 2 * sizeof(void*) + 40, "vbrEnabled at 48 or 56");
static_assert(offsetof(ConvertJob, vbrMinBitrate) == 2 * sizeof(void*) + 44, "vbrMinBitrate at 52 or 60");
static_assert(offsetof(ConvertJob, flags) == 2 * sizeof(void*) + 60, "flags at 68 or 76");
static_assert(sizeof(ConvertJob) == 2 * sizeof(void*) + 64, "72 bytes on 32-bit builds, 80 on 64-bit builds");

extern "C" {

int32_t ConvertFile(ConvertJob* job, const SonomillChar* encoderDirectory)
{
    try {
        return ConvertSession::Convert(job, encoderDirectory);
    } catch (...) {
        sonomill::LibraryState::ReportFailure("out of memory");
        return -1;
    }
}

int32_t GetFileStatus(void)
{
    try {
        return ConvertSession::Progress();
    } catch (...) {
        // Converter::Progress also gives 0 while the reported slot is empty, so the host cannot
        // tell the two apart.
        return 0;
    }
}

int32_t Pause(void)
{
    try {
        return ConvertSession::TogglePause();
    } catch (...) {
        return 0;
    }
}

void Cancel(int32_t code)
{
    try {
        ConvertSession::Cancel(code);
    } catch (...) {
    }
}

int32_t GetSourceInfo(const SonomillChar* path, SonomillSourceInfo* info)
{
    try {
        return sonomill::SourceInfo::Read(path, info);
    } catch (...) {
        return -1;
    }
}

const char* GetLastErrorText(void)
{
    // Kept per thread so that the pointer stays valid until the next call.
    static thread_local std::string text;
    try {
        text = sonomill::LibraryState::FailureText();
    } catch (...) {
        // Clearing needs no memory, so a failed copy yields an empty string instead of an older
        // message.
        text.clear();
    }
    return text.c_str();
}

int32_t GetWmaBitrates(uint32_t sampleRate, uint32_t channels, uint32_t* kbps, int32_t capacity)
{
    try {
        auto offered = sonomill::WmaBitrates::Offered(sampleRate, channels);
        // At most capacity rates are written, but the full number offered is returned: with three
        // offered and a capacity of 2, two are written and 3 comes back. A null kbps or a capacity
        // of 0 or less writes nothing, which lets a host ask for the count first.
        for (size_t i = 0; kbps && i < offered.size() && static_cast<int32_t>(i) < capacity; ++i)
            kbps[i] = offered[i];
        return static_cast<int32_t>(offered.size());
    } catch (...) {
        return 0;
    }
}

} // extern "C"
