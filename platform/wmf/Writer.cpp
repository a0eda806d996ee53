/*
 * Implements the writer as a small state machine around an AsfEncoder, which does the encoding and
 * the file work. A non-null `encoder` means that writing is under way: BeginWriting sets it,
 * EndWriting clears it, and the other calls test it to refuse what does not fit the state.
 * SetProfile and SetOutputFilename must both have succeeded before BeginWriting. One mutex guards
 * this state, and calls into the caller's objects are made before it is taken.
 */
#include "wmf/Writer.h"

#include <new>

#include "acm/FfmpegLibraries.h"
#include "win32/Kernel.h"
#include <vector>

#include "wmf/MediaProps.h"
#include "wmf/NssBuffer.h"
#include "wmf/Profile.h"

namespace wmf {

// A writer released in the middle of a file still ends it here; the result has nowhere to go and
// is dropped.
Writer::~Writer()
{
    if (encoder)
        encoder->End();
}

HRESULT Writer::QueryInterface(REFIID iid, void** object)
{
    return Answer(iid, object, {{IID_IWMWriter, this}});
}

HRESULT Writer::SetProfile(IWMProfile* profile)
{
    if (!profile)
        return E_INVALIDARG;
    std::vector<StreamDescription> streams;
    HRESULT hr = ReadProfile(profile, streams);
    if (FAILED(hr))
        return hr;
    // The size test comes first because the others read streams[0]. A null Wave() means there is
    // no wave format to encode to.
    if (streams.size() != 1 || streams[0].streamType != WMMEDIATYPE_Audio || !streams[0].mediaType.Wave())
        return NS_E_INVALID_PROFILE;
    const WAVEFORMATEX& codec = *streams[0].mediaType.Wave();
    hr = AsfEncoder::Supports(codec);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> hold(lock);
    if (encoder)
        return NS_E_INVALID_REQUEST;
    stream = std::move(streams[0]);
    // A new profile discards an input format set earlier, so SetInputProps has to follow
    // SetProfile.
    inputType = MediaType::Pcm(codec.nSamplesPerSec, codec.nChannels, 16);
    configured = true;
    return S_OK;
}

HRESULT Writer::SetOutputFilename(LPCWSTR path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock);
    if (encoder)
        return NS_E_INVALID_REQUEST;
    // The name outlives EndWriting: a second BeginWriting without a new name uses the same path
    // again.
    filename = path;
    named = true;
    return S_OK;
}

HRESULT Writer::GetInputCount(DWORD* inputs)
{
    if (!inputs)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(lock);
    *inputs = configured ? 1 : 0;
    return configured ? S_OK : NS_E_NOT_CONFIGURED;
}

HRESULT Writer::GetInputProps(DWORD input, IWMInputMediaProps** props)
{
    if (!props)
        return E_POINTER;
    *props = nullptr;
    MediaType type;
    std::u16string connection;
    {
        // Only the copying needs the lock; the properties object is built from the copies after it
        // is released.
        std::lock_guard<std::mutex> hold(lock);
        if (!configured)
            return NS_E_NOT_CONFIGURED;
        if (input != 0)
            return E_INVALIDARG;
        type = inputType;
        connection = stream.connection;
    }
    *props = new (std::nothrow) MediaProps(type, connection);
    return *props ? S_OK : E_OUTOFMEMORY;
}

HRESULT Writer::SetInputProps(DWORD input, IWMInputMediaProps* props)
{
    MediaType type;
    HRESULT hr = type.ReadFrom(props);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> hold(lock);
    if (!configured)
        return NS_E_NOT_CONFIGURED;
    if (input != 0)
        return E_INVALIDARG;
    if (!IsUsablePcm(type, 8, true))
        return NS_E_INVALID_INPUT_FORMAT;
    if (samplesWritten)
        return NS_E_INVALID_REQUEST;
    const WAVEFORMATEX& pcm = *type.Wave();
    // Rebuilt from rate, channels and bit depth alone; nothing else of the caller's format is
    // carried over.
    inputType = MediaType::Pcm(pcm.nSamplesPerSec, pcm.nChannels, pcm.wBitsPerSample);
    // A running encoder was given its input format in BeginWriting and has to be told of the
    // change; otherwise BeginWriting passes on the stored one.
    if (encoder)
        encoder->SetInput(*inputType.Wave());
    return S_OK;
}

HRESULT Writer::BeginWriting()
{
    std::lock_guard<std::mutex> hold(lock);
    if (encoder)
        return NS_E_INVALID_REQUEST;
    if (!configured || !named)
        return NS_E_NOT_CONFIGURED;
    // Kept local until Begin succeeds, so a failed start leaves `encoder` null and the writer can
    // be configured or started again.
    auto starting = std::make_unique<AsfEncoder>();
    HRESULT hr = starting->Begin(filename, *stream.mediaType.Wave());
    if (FAILED(hr))
        return hr;
    starting->SetInput(*inputType.Wave());
    encoder = std::move(starting);
    samplesWritten = false;
    return S_OK;
}

HRESULT Writer::EndWriting()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!encoder)
        return NS_E_INVALID_REQUEST;
    HRESULT hr = encoder->End();
    // Dropped even when End fails, so the writer leaves the writing state either way and the
    // caller still gets the error.
    encoder.reset();
    return hr;
}

HRESULT Writer::AllocateSample(DWORD size, INSSBuffer** sample)
{
    if (!sample)
        return E_POINTER;
    *sample = NssBuffer::Create(size);
    return *sample ? S_OK : E_OUTOFMEMORY;
}

HRESULT Writer::WriteSample(DWORD input, QWORD time, DWORD, INSSBuffer* sample)
{
    const BYTE* bytes = nullptr;
    DWORD length = 0;
    if (!SampleBytes(sample, bytes, length))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock);
    if (!encoder)
        return NS_E_INVALID_REQUEST;
    if (input != 0)
        return E_INVALIDARG;
    // Set before the write, so even a failed one fixes the input format until the next
    // BeginWriting.
    samplesWritten = true;
    return encoder->Write(bytes, length, time);
}

HRESULT Writer::Flush()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!encoder)
        return NS_E_INVALID_REQUEST;
    return encoder->Flush();
}

} // namespace wmf

HRESULT WMCreateWriter(IUnknown* reserved, IWMWriter** writer)
{
    if (!writer)
        return E_POINTER;
    *writer = nullptr;
    if (reserved)
        return E_INVALIDARG;
    // FFmpeg reads and writes the files: none without it.
    if (!acm::FfmpegProblem().empty())
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    *writer = new (std::nothrow) wmf::Writer();
    return *writer ? S_OK : E_OUTOFMEMORY;
}
