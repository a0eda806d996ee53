// The Windows Media writer as the WMA encode stage uses it: set up with a
// profile, a file and the PCM input format, fed one sample per buffer with
// times counted from the bytes written, and finished.
//
// Threads: one thread at a time (Setup and Close on the conversion thread,
// WriteBuffer and Finish on whichever thread delivers).
#pragma once

#include <cstdint>
#include <vector>

#include "core/StreamBuffer.h"
#include "wmf/Wmf.h"

namespace sonomill {

class WmaWriter {
public:
    WmaWriter() = default;
    // Close.
    virtual ~WmaWriter();
    WmaWriter(const WmaWriter&) = delete;
    WmaWriter& operator=(const WmaWriter&) = delete;

    // Creates the runtime's writer for `profile`, writing to `destination`
    // (UTF-16), and sets its audio input to `pcm` (copied). A nonzero result
    // of any step up to naming the file is shown to the user (ShowWmError)
    // and returned; the later steps' failures are only returned. Returns 0
    // when the writer is ready for samples.
    HRESULT Setup(LPCWSTR destination, IWMProfile* profile, const WAVEFORMATEX* pcm);
    // Writes all of `in` as one sample (consumed); with `last`, then flushes
    // and ends the file and returns the end's result. NS_E_NOT_CONFIGURED
    // when Setup did not succeed; NS_E_INVALID_REQUEST for bytes after the
    // file has ended.
    HRESULT WriteBuffer(StreamBuffer& in, bool last);
    // Ends a file still being written (flush, end); 0 when there is none.
    HRESULT Finish();
    // Releases everything, ending a file still being written (results
    // ignored). Returns 0.
    int32_t Close();

    bool Ready() const { return ready; }
    // Presentation time of the next sample, in 100-ns units.
    uint64_t SampleTime() const { return sampleTime; }

private:
    HRESULT Report(HRESULT status);
    const WAVEFORMATEX* InputFormat() const
    {
        return inputFormat.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(inputFormat.data());
    }

    IWMWriter* wmWriter = nullptr;
    IWMInputMediaProps* audioProps = nullptr;
    IWMInputMediaProps* videoProps = nullptr;
    DWORD audioInput = 0;
    DWORD videoInput = 0;
    uint64_t sampleTime = 0;
    std::vector<uint8_t> inputFormat; // 18 + cbSize bytes
    bool writing = false; // BeginWriting succeeded and the file has not ended
    bool ready = false;   // set up completely: samples may be written
};

} // namespace sonomill
