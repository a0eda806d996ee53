/*
 * Writes PCM buffers as timed samples into a Windows Media file. Setup creates the writer, picks
 * its inputs, begins writing and sets the PCM format; WriteBuffer copies each buffer into a sample
 * and moves the clock on; Finish completes the file and Close releases everything. `ready` says
 * that samples may be written, `writing` that the file still has to be ended, and the two can
 * differ when a late step of Setup fails.
 */
#include "encode/WmaWriter.h"

#include <algorithm>
#include <cstring>

#include "encode/WmErrorMessages.h"

namespace sonomill {

namespace {

// Sample times are bytes times this over the byte rate: 17640 bytes at 176400 per second make
// 1000000 units, or 0.1 s. The product needs 64 bits, as 4096 bytes already exceed 32.
constexpr uint64_t kUnitsPerSecond = 10000000; // 100-ns units

} // namespace

WmaWriter::~WmaWriter() { Close(); }

// Hands the status back so that a caller can show it and return it in one statement.
HRESULT WmaWriter::Report(HRESULT status)
{
    ShowWmError(status);
    return status;
}

// S_OK alone does not mean usable: a byte rate of 0 leaves `ready` false without an error, so
// callers have to ask Ready().
HRESULT WmaWriter::Setup(LPCWSTR destination, IWMProfile* profile, const WAVEFORMATEX* pcm)
{
    sampleTime = 0;
    ready = false;
    // Up to naming the file every nonzero result counts as failure.
    HRESULT status = WMCreateWriter(nullptr, &wmWriter);
    if (status != S_OK)
        return Report(status);
    status = wmWriter->SetProfile(profile);
    if (status != S_OK)
        return Report(status);
    DWORD inputs = 0;
    status = wmWriter->GetInputCount(&inputs);
    if (status != S_OK)
        return Report(status);
    for (DWORD i = 0; i < inputs; ++i) {
        IWMInputMediaProps* props = nullptr;
        status = wmWriter->GetInputProps(i, &props);
        if (status != S_OK)
            return Report(status);
        GUID type{};
        status = props->GetType(&type);
        if (status != S_OK) {
            props->Release();
            return Report(status);
        }
        // The member takes over the reference of the input it keeps. If several inputs share a
        // type, the last one wins and the earlier reference is released.
        IWMInputMediaProps** keep = type == WMMEDIATYPE_Audio ? &audioProps
                                    : type == WMMEDIATYPE_Video ? &videoProps
                                                                : nullptr;
        if (!keep) {
            props->Release();
            return Report(E_FAIL);
        }
        if (*keep)
            (*keep)->Release();
        *keep = props;
        (type == WMMEDIATYPE_Audio ? audioInput : videoInput) = i;
    }
    if (!audioProps)
        return Report(E_FAIL);
    status = wmWriter->SetOutputFilename(destination);
    if (status != S_OK)
        return Report(status);
    status = wmWriter->BeginWriting();
    if (status != S_OK)
        return status;
    // From here the file must be ended, even if a step below fails; Close does so through Finish.
    writing = true;

    // The input's PCM format is set once writing has begun.
    auto* bytes = reinterpret_cast<const uint8_t*>(pcm);
    // Copies the extra bytes too, so `pcm` must really be followed by cbSize bytes.
    inputFormat.assign(bytes, bytes + sizeof(WAVEFORMATEX) + pcm->cbSize);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = pcm->nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.pUnk = nullptr;
    type.cbFormat = static_cast<ULONG>(inputFormat.size());
    type.pbFormat = inputFormat.data();
    status = audioProps->SetMediaType(&type);
    if (FAILED(status))
        return status;
    status = wmWriter->SetInputProps(audioInput, audioProps);
    // Samples are timed from the byte rate, so it must not be 0.
    ready = SUCCEEDED(status) && pcm->nAvgBytesPerSec != 0;
    return status;
}

HRESULT WmaWriter::WriteBuffer(StreamBuffer& in, bool last)
{
    if (!ready)
        return NS_E_NOT_CONFIGURED;
    // After Finish an empty buffer is still accepted, while one with data is refused.
    if (!writing)
        return in.Length() == 0 ? S_OK : NS_E_INVALID_REQUEST;
    HRESULT status = S_OK;
    if (in.Length() > 0) {
        INSSBuffer* sample = nullptr;
        status = wmWriter->AllocateSample(in.Length(), &sample);
        if (FAILED(status))
            return status;
        BYTE* buffer = nullptr;
        DWORD room = 0;
        status = sample->GetBufferAndLength(&buffer, &room);
        // If the sample has less room than asked for, the rest stays in `in`, and the clock moves
        // on only by the `n` bytes taken.
        DWORD n = std::min(room, in.Length());
        if (SUCCEEDED(status)) {
            std::memcpy(buffer, in.Data(), n);
            in.Consume(n);
            status = sample->SetLength(n);
        }
        if (SUCCEEDED(status))
            status = wmWriter->WriteSample(audioInput, sampleTime, 0, sample);
        // Releases this function's reference whether or not the write worked.
        sample->Release();
        if (FAILED(status))
            return status;
        // Each buffer's remainder of the division is dropped.
        sampleTime += static_cast<uint64_t>(n) * kUnitsPerSecond / InputFormat()->nAvgBytesPerSec;
    }
    if (!last)
        return status;
    return Finish();
}

// Can be called repeatedly: `writing` is cleared before the calls, so a failed attempt is not
// repeated. The flush's failure takes precedence over the result of EndWriting.
HRESULT WmaWriter::Finish()
{
    if (!writing)
        return S_OK;
    writing = false;
    HRESULT status = wmWriter->Flush();
    HRESULT ended = wmWriter->EndWriting(); // closes the file even after a failed flush
    return FAILED(status) ? status : ended;
}

// Drops the result of Finish, so whoever needs to know that the file was completed calls Finish
// first. The pointers are nulled, which lets the destructor call this again.
int32_t WmaWriter::Close()
{
    if (audioProps) {
        audioProps->Release();
        audioProps = nullptr;
    }
    if (videoProps) {
        videoProps->Release();
        videoProps = nullptr;
    }
    if (wmWriter) {
        Finish();
        wmWriter->Release();
        wmWriter = nullptr;
    }
    inputFormat.clear();
    ready = false;
    return 0;
}

} // namespace sonomill
