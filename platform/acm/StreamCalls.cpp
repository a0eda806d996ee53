// acmFormatSuggest and the stream calls.
#include <new>

#include "acm/Acm.h"
#include "acm/CodedDecoder.h"
#include "acm/ConversionStream.h"
#include "acm/HandleRegistry.h"
#include "acm/WaveDescription.h"

namespace {

using acm::ConversionStream;
using acm::WaveDescription;

// Suggests PCM formats for a source and runs conversion streams behind opaque handles. Opening
// builds a ConversionStream and hands it to one process-wide registry, which owns it until the
// close call; the calls in between look the handle up there. A header must be prepared before it
// can be converted, and that state lives in the fdwStatus bits of the caller's header, not in the
// stream. Calls that take a handle check it first, then the flags, then the pointers. Bodies that
// may throw run inside a wrapper that turns exceptions into result codes.
acm::HandleRegistry<ConversionStream>& Streams()
{
    static acm::HandleRegistry<ConversionStream> streams;
    return streams;
}

// Runs a call body; memory exhaustion becomes MMSYSERR_NOMEM.
template <class Body>
MMRESULT Guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        // Any other exception ends here too, so callers of this C-style interface only ever see a
        // result code.
        return MMSYSERR_ERROR;
    }
}

// Callers may state either of two structure sizes; a null header fails here as well.
bool HeaderSizeOk(const ACMSTREAMHEADER* header)
{
    return header && (header->cbStruct == ACMSTREAMHEADER_SIZE32 || header->cbStruct == sizeof(ACMSTREAMHEADER));
}

// Reads through header without a null test, so HeaderSizeOk has to pass first. A null buffer is
// accepted as long as its length is 0.
bool BuffersOk(const ACMSTREAMHEADER* header)
{
    return (header->pbSrc || header->cbSrcLength == 0) && (header->pbDst || header->cbDstLength == 0);
}

// Checks the stream and the header shared by the three header calls.
MMRESULT CheckHeader(HACMSTREAM has, const ACMSTREAMHEADER* header, DWORD flags, DWORD allowedFlags)
{
    // The handle is tested before the flags and the header, so a bad handle wins when several
    // arguments are wrong.
    if (!Streams().Find(has))
        return MMSYSERR_INVALHANDLE;
    // With allowedFlags 0, as prepare and unprepare pass it, any set flag is refused.
    if (flags & ~allowedFlags)
        return MMSYSERR_INVALFLAG;
    if (!HeaderSizeOk(header) || !BuffersOk(header))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// Only whole-byte widths pass, which keeps the later bits / 8 exact.
bool PcmBitsOk(WORD bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

} // namespace

MMRESULT acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst, DWORD fdwSuggest)
{
    // Each of these flags marks a field of pwfxDst as the caller's fixed choice; fields without
    // their flag are output only.
    constexpr DWORD kFixed = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                             ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
    if (fdwSuggest & ~kFixed)
        return MMSYSERR_INVALFLAG;
    // 16 bytes hold a format record up to wBitsPerSample, without cbSize.
    if (!pwfxSrc || !pwfxDst || cbwfxDst < 16)
        return MMSYSERR_INVALPARAM;
    return Guarded([&]() -> MMRESULT {
        WaveDescription source;
        if (!WaveDescription::Describe(pwfxSrc, source))
            return ACMERR_NOTPOSSIBLE;
        // The decoder is opened only to learn whether it can be and is dropped at once; Describe
        // merely finds that one exists.
        if (source.kind == WaveDescription::Kind::Coded && !acm::CodedDecoder::Open(source))
            return ACMERR_NOTPOSSIBLE;
        if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && pwfxDst->wFormatTag != WAVE_FORMAT_PCM)
            return ACMERR_NOTPOSSIBLE;

        // The narrowing casts lose nothing: Describe admits at most 64 channels and a rate up to
        // INT_MAX.
        WORD channels = (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? pwfxDst->nChannels
                                                                     : static_cast<WORD>(source.channels);
        DWORD rate = (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? pwfxDst->nSamplesPerSec
                                                                      : static_cast<DWORD>(source.rate);
        // PCM keeps 8 or 16 bits; everything else decodes to 16 bits.
        WORD bits = (fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE)
                        ? pwfxDst->wBitsPerSample
                        : static_cast<WORD>(source.IsPcm8Or16() ? source.sampleBytes * 8 : 16);
        // Values the caller fixed arrive unchecked, so zeros and odd widths such as 12 bits are
        // caught here.
        if (channels == 0 || rate == 0 || !PcmBitsOk(bits))
            return ACMERR_NOTPOSSIBLE;
        // Computed in 32 and 64 bits so that a product too large for its field is seen rather than
        // wrapped. Stereo 16-bit at 48000 gives 2 * 2 = 4 bytes a frame and 192000 a second; 20000
        // channels of 32 bits would need 80000, beyond a WORD.
        uint32_t blockAlign = static_cast<uint32_t>(channels) * (bits / 8u);
        if (blockAlign > 0xFFFF || static_cast<uint64_t>(rate) * blockAlign > 0xFFFFFFFFu)
            return ACMERR_NOTPOSSIBLE;

        // pwfxDst is written only after every check has passed, so a refused suggestion leaves it
        // as the caller filled it.
        pwfxDst->wFormatTag = WAVE_FORMAT_PCM;
        pwfxDst->nChannels = channels;
        pwfxDst->nSamplesPerSec = rate;
        pwfxDst->wBitsPerSample = bits;
        pwfxDst->nBlockAlign = static_cast<WORD>(blockAlign);
        pwfxDst->nAvgBytesPerSec = rate * blockAlign;
        // A 16-byte buffer ends before cbSize, and writing it would run past the end.
        if (cbwfxDst >= sizeof(WAVEFORMATEX))
            pwfxDst->cbSize = 0;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                       LPWAVEFILTER pwfltr, DWORD_PTR dwCallback, DWORD_PTR, DWORD fdwOpen)
{
    constexpr DWORD kKnown = ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME;
    bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
    // Cleared before any check, so every later failure leaves a null handle. A query leaves *phas
    // alone.
    if (phas && !query)
        *phas = nullptr;
    if (fdwOpen & ~kKnown)
        return MMSYSERR_INVALFLAG;
    // A query produces no handle, so it may pass a null phas.
    if (!pwfxSrc || !pwfxDst || (!phas && !query))
        return MMSYSERR_INVALPARAM;
    if (pwfltr || dwCallback || (fdwOpen & ACM_STREAMOPENF_ASYNC))
        return MMSYSERR_NOTSUPPORTED;
    return Guarded([&]() -> MMRESULT {
        std::unique_ptr<ConversionStream> stream;
        MMRESULT result = ConversionStream::Open(pwfxSrc, pwfxDst, stream);
        // A query goes through the same Open as a real call and so gives the same verdict; its
        // stream is destroyed on return.
        if (result != MMSYSERR_NOERROR || query)
            return result;
        *phas = reinterpret_cast<HACMSTREAM>(Streams().Add(std::move(stream)));
        return MMSYSERR_NOERROR;
    });
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize)
{
    ConversionStream* stream = Streams().Find(has);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    // Compared as a whole value, not as a mask, because exactly one direction must be chosen. The
    // destination flag takes cbInput as output space and asks for source bytes; the source flag
    // asks for a bound on the output.
    if (fdwSize != ACM_STREAMSIZEF_SOURCE && fdwSize != ACM_STREAMSIZEF_DESTINATION)
        return MMSYSERR_INVALFLAG;
    if (!pdwOutputBytes)
        return MMSYSERR_INVALPARAM;
    *pdwOutputBytes = fdwSize == ACM_STREAMSIZEF_DESTINATION ? stream->SourceBytesFor(cbInput)
                                                             : stream->DestinationBoundFor(cbInput);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare)
{
    MMRESULT result = CheckHeader(has, pash, fdwPrepare, 0);
    // Other status bits survive, and preparing a header twice succeeds.
    if (result == MMSYSERR_NOERROR)
        pash->fdwStatus = (pash->fdwStatus & ~ACMSTREAMHEADER_STATUSF_INQUEUE) | ACMSTREAMHEADER_STATUSF_PREPARED;
    return result;
}

MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert)
{
    constexpr DWORD kKnown = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
    MMRESULT result = CheckHeader(has, pash, fdwConvert, kKnown);
    if (result != MMSYSERR_NOERROR)
        return result;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // Results of an earlier conversion are wiped first, so a reused header doesn't carry old
    // lengths into this one.
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    pash->cbSrcLengthUsed = 0;
    pash->cbDstLengthUsed = 0;
    ConversionStream* stream = Streams().Find(has);
    result = Guarded([&] { return stream->Convert(*pash, fdwConvert); });
    // DONE is set even when the conversion failed; only the returned code tells success.
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return result;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare)
{
    MMRESULT result = CheckHeader(has, pash, fdwUnprepare, 0);
    if (result != MMSYSERR_NOERROR)
        return result;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // Only the PREPARED bit goes, so the used lengths and DONE can still be read afterwards.
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose)
{
    if (!Streams().Find(has))
        return MMSYSERR_INVALHANDLE;
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    // The result of Remove decides, since the Find above does not hold the stream in place.
    return Guarded([&] { return Streams().Remove(has) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE; });
}
