// What the threads tests of whole routes share: a source of one kind made
// long enough for the host to act on the running conversion, converted on a
// thread of its own over a destination that holds kPrevious.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ConversionHarness.h"
#include "ConversionThread.h"

namespace conversion_harness {

inline const std::string kPrevious = "the previous destination";
// What a source stage reads and hands on after the flag it polls was set:
// a block, with what the decoders and encoders hold back.
constexpr double kSlack = 2.0;

// Long enough that the conversion is still running when the host's next
// call gets through on a loaded machine (tens of milliseconds late): most
// routes take a second or more per minute of audio, but WAV to WAV takes a
// few milliseconds, so its source is five times `seconds`.
inline double SourceSeconds(Kind source, Kind output, double seconds)
{
    return source == Kind::Wav && output == Kind::Wav ? 5 * seconds : seconds;
}

// A source like MakeSource's (44100 Hz stereo). A WAV source repeats the
// data of a ten-second file, since minutes of the test signal are slow to
// compute and to write sample by sample (under ThreadSanitizer most of all).
inline bool MakeLongSource(Kind kind, const std::string& path, double seconds)
{
    if (kind != Kind::Wav)
        return MakeSource(kind, path, seconds);
    constexpr int kRate = 44100;
    constexpr size_t kHeader = 44;
    const std::string piecePath = path + ".piece.wav";
    ts::WriteWav16(piecePath, kRate, 2, ts::TestSignal(kRate, 2, 10 * kRate));
    std::vector<uint8_t> piece = ts::ReadFile(piecePath);
    std::remove(piecePath.c_str());
    if (piece.size() <= kHeader)
        return false;
    const uint32_t dataBytes = static_cast<uint32_t>(seconds * kRate) * 4;
    auto put32 = [&piece](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            piece[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(4, 36 + dataBytes); // the RIFF size
    put32(40, dataBytes);     // the data chunk's size
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(piece.data()), kHeader);
    for (uint32_t left = dataBytes; left > 0 && out;) {
        uint32_t step = std::min<uint32_t>(left, static_cast<uint32_t>(piece.size() - kHeader));
        out.write(reinterpret_cast<const char*>(piece.data() + kHeader), step);
        left -= step;
    }
    return static_cast<bool>(out.flush());
}

struct Route {
    Kind source;
    Kind output;
};

inline std::string RouteName(const Route& route)
{
    return std::string(Name(route.source)) + "_to_" + Name(route.output);
}

inline void PrintTo(const Route& route, std::ostream* os) { *os << RouteName(route); }

class RouteConversion {
protected:
    // The source (of SourceSeconds(..., baseSeconds)) and the destination.
    void MakeFiles(const Route& route, double baseSeconds)
    {
        seconds = SourceSeconds(route.source, route.output, baseSeconds);
        output = route.output;
        sourceName = std::string("in.") + Name(route.source);
        source = dir / sourceName;
        ASSERT_TRUE(MakeLongSource(route.source, source, seconds));
        sourceDigest = SourceDigest();
        ASSERT_FALSE(sourceDigest.empty());
        destination = dir / (std::string("out.") + Name(route.output));
        ts::WriteFile(destination, kPrevious);
    }

    void Start(uint32_t flags)
    {
        job = std::make_unique<Job>(source, destination, output, flags);
        conversion = std::make_unique<ts::ConversionThread>(job->job, ts::ModuleDir());
    }

    std::string Destination() const
    {
        auto bytes = ts::ReadFile(destination);
        return std::string(bytes.begin(), bytes.end());
    }

    // The source's MD5 (md5sum, fast on the long sources also under
    // ThreadSanitizer), "" once it is gone: a source that keeps its digest
    // was not modified.
    std::string SourceDigest() const
    {
        std::string digest;
        return ts::Run("md5sum " + ts::Quote(source) + " 2>/dev/null", &digest) == 0 ? digest.substr(0, 32) : "";
    }

    // Seconds of audio in the destination, as ffprobe reads them.
    double OutputSeconds() const
    {
        std::string duration;
        ts::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ts::Quote(destination), &duration);
        return std::atof(duration.c_str());
    }

    // The destination is a file of the output kind that ffmpeg decodes whole.
    void ExpectValidOutput() const
    {
        std::string why;
        EXPECT_TRUE(ValidOutput(destination, output, &why)) << why;
    }

    ts::TempDir dir;
    Kind output = Kind::Wav;
    double seconds = 0;
    std::string sourceName, source, destination;
    std::string sourceDigest;
    std::unique_ptr<Job> job;
    std::unique_ptr<ts::ConversionThread> conversion;
};

} // namespace conversion_harness
