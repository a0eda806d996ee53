// The reader object WMCreateReader gives: a COM face over a ReaderWorker.
// Internal.
#pragma once

#include <memory>

#include "wmf/ComObject.h"
#include "wmf/ReaderWorker.h"

namespace wmf {

class Reader final : public ComObject<IWMReader> {
public:
    explicit Reader(std::shared_ptr<ReaderWorker> worker);
    // The last Release: the worker's thread ends (see ReaderWorker::Shutdown).
    ~Reader() override;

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

private:
    std::shared_ptr<ReaderWorker> worker;
};

} // namespace wmf
