// The reader object WMCreateReader gives: a COM face over a ReaderWorker,
// with the header of the file it has open. Internal.
#pragma once

#include <memory>

#include "wmf/ComObject.h"
#include "wmf/ReaderWorker.h"

namespace wmf {

class Reader final : public ComObject<IWMReader, IWMHeaderInfo> {
public:
    explicit Reader(std::shared_ptr<ReaderWorker> worker);
    // The last Release: the worker's thread ends (see ReaderWorker::Shutdown).
    ~Reader() override;

    // Answers IUnknown, IWMReader and IWMHeaderInfo.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Open(LPCWSTR path, IWMReaderCallback* callback, void* context) override;
    HRESULT Close() override;
    HRESULT GetOutputCount(DWORD* outputs) override;
    HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) override;
    HRESULT SetOutputProps(DWORD output, IWMOutputMediaProps* props) override;
    HRESULT Start(QWORD start, QWORD duration, float rate, void* context) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Resume() override;

    HRESULT GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                               WORD* length) override;

private:
    std::shared_ptr<ReaderWorker> worker;
};

} // namespace wmf
