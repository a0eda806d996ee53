// The writer object WMCreateWriter gives: checks the profile and the input
// format, and runs an AsfEncoder from BeginWriting to EndWriting. Internal.
#pragma once

#include <memory>
#include <mutex>

#include "wmf/AsfEncoder.h"
#include "wmf/ComObject.h"
#include "wmf/StreamConfig.h"

namespace wmf {

class Writer final : public ComObject<IWMWriter> {
public:
    Writer() = default;
    // A file still being written is completed.
    ~Writer() override;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT SetProfile(IWMProfile* profile) override;
    HRESULT SetOutputFilename(LPCWSTR path) override;
    HRESULT GetInputCount(DWORD* inputs) override;
    HRESULT GetInputProps(DWORD input, IWMInputMediaProps** props) override;
    HRESULT SetInputProps(DWORD input, IWMInputMediaProps* props) override;
    HRESULT BeginWriting() override;
    HRESULT EndWriting() override;
    HRESULT AllocateSample(DWORD size, INSSBuffer** sample) override;
    HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) override;
    HRESULT Flush() override;

private:
    std::mutex lock;
    bool configured = false;     // a profile is set
    StreamDescription stream;    // its audio stream
    MediaType inputType;         // PCM the input takes
    bool named = false;
    std::u16string filename;
    std::unique_ptr<AsfEncoder> encoder; // while writing
    bool samplesWritten = false;
};

} // namespace wmf
