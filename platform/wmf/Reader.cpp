/*
 * Passes the reader and header calls on to a ReaderWorker, which holds the state and runs the
 * thread; the COM object adds nothing but its shared pointer. WMCreateReader builds the worker
 * first, with its thread running, and then the reader over it.
 */
#include "wmf/Reader.h"

#include <new>

#include "acm/FfmpegLibraries.h"
#include "win32/Kernel.h"

namespace wmf {

Reader::Reader(std::shared_ptr<ReaderWorker> worker) : worker(std::move(worker)) {}

// Shutdown is needed because the thread holds its own shared pointer to the worker: dropping this
// one would not end it.
Reader::~Reader() { worker->Shutdown(); }

HRESULT Reader::QueryInterface(REFIID iid, void** object)
{
    // Each interface is a separate base with its own vtable pointer, so the cast picks the address
    // that belongs to the identifier.
    return Answer(iid, object,
                  {{IID_IWMReader, static_cast<IWMReader*>(this)}, {IID_IWMHeaderInfo, static_cast<IWMHeaderInfo*>(this)}});
}

HRESULT Reader::Open(LPCWSTR path, IWMReaderCallback* callback, void* context)
{
    return worker->Open(path, callback, context);
}

HRESULT Reader::Close() { return worker->Close(); }

HRESULT Reader::GetOutputCount(DWORD* outputs) { return worker->GetOutputCount(outputs); }

HRESULT Reader::GetOutputProps(DWORD output, IWMOutputMediaProps** props)
{
    return worker->GetOutputProps(output, props);
}

HRESULT Reader::SetOutputProps(DWORD output, IWMOutputMediaProps* props)
{
    return worker->SetOutputProps(output, props);
}

HRESULT Reader::Start(QWORD start, QWORD duration, float rate, void* context)
{
    return worker->Start(start, duration, rate, context);
}

HRESULT Reader::Stop() { return worker->Stop(); }

HRESULT Reader::Pause() { return worker->Pause(); }

HRESULT Reader::Resume() { return worker->Resume(); }

HRESULT Reader::GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                   WORD* length)
{
    return worker->GetAttributeByName(streamNumber, name, type, value, length);
}

} // namespace wmf

HRESULT WMCreateReader(IUnknown* reserved, DWORD, IWMReader** reader)
{
    if (!reader)
        return E_POINTER;
    *reader = nullptr;
    if (reserved)
        return E_INVALIDARG;
    // FFmpeg reads and writes the files: none without it.
    if (!acm::FfmpegProblem().empty())
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    std::shared_ptr<wmf::ReaderWorker> worker = wmf::ReaderWorker::Create();
    if (!worker)
        return E_OUTOFMEMORY;
    *reader = new (std::nothrow) wmf::Reader(worker);
    if (!*reader) {
        // No Reader exists to do this in its destructor, and the running thread would keep the
        // worker alive for good.
        worker->Shutdown();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
