// The object behind an HACMSTREAM: converts one source wave format into one
// PCM or float target, decoding with libavcodec where the source is coded
// and converting samples, channels and rate with libswresample. Internal to
// the ACM stand-in; the calls in Acm.h document the behaviour.
#pragma once

#include <memory>

#include "acm/Acm.h"
#include "acm/CodedDecoder.h"
#include "acm/OutputArea.h"
#include "acm/SampleConverter.h"
#include "acm/WaveDescription.h"

namespace acm {

class ConversionStream : private FrameSink {
public:
    // ACMERR_NOTPOSSIBLE when the pair cannot be converted.
    static MMRESULT Open(const WAVEFORMATEX* source, const WAVEFORMATEX* target, std::unique_ptr<ConversionStream>& out);
    ~ConversionStream();

    // One acmStreamConvert on a checked header.
    MMRESULT Convert(ACMSTREAMHEADER& header, DWORD flags);
    // acmStreamSize in both directions.
    DWORD SourceBytesFor(DWORD destinationBytes) const;
    DWORD DestinationBoundFor(DWORD sourceBytes);

private:
    ConversionStream(const WaveDescription& source, const WaveDescription& target);
    bool Take(const AVFrame& frame) override;
    bool ConvertSamples(const uint8_t* data, size_t length, bool end, size_t& used);
    bool DecodeCoded(const uint8_t* data, size_t length, bool end, size_t& used);
    // Source bytes, in whole units of `unit` bytes and at least one, whose
    // output fills about `bytes` destination bytes.
    size_t SourceBytesFilling(size_t bytes, size_t unit) const;
    double SourceFramesPerByte() const;

    const WaveDescription source;
    const WaveDescription target;
    std::unique_ptr<CodedDecoder> decoder;
    SampleConverter converter;
    OutputArea output;
    bool sinkFailed = false;
};

} // namespace acm
