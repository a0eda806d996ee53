// The encoder library loaded as the MP3 encode stage loads it, with helpers
// to drive it the way the stage does and to read back the frames it writes.
// Shared by the encoder library's test files.
#pragma once

#include <gtest/gtest.h>

#include "LameEncoderInterface.h"
#include "TestSupport.h"
#include "win32/Kernel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lame_enc_test {

using namespace testing_support;

// ---- reading MP3 frames -----------------------------------------------------

// Layer III bitrates in kbit/s by header index (0 is free format).
inline const int kMpeg1Bitrates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}; // MPEG-1
inline const int kMpeg2Bitrates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};     // MPEG-2, 2.5
// Sample rates by header index.
inline const int kMpeg1Rates[3] = {44100, 48000, 32000}; // MPEG-1
inline const int kMpeg2Rates[3] = {22050, 24000, 16000}; // MPEG-2
inline const int kMpeg25Rates[3] = {11025, 12000, 8000}; // MPEG-2.5

struct Frame {
    size_t offset = 0;
    size_t length = 0;
    int version = 0; // 1, 2, or 25 for MPEG-2.5
    int layer = 0;
    int kbps = 0;
    int rate = 0;
    bool crc = false;
    bool privateBit = false;
    int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
};

// Splits a file into MPEG audio frames; false unless the whole file is
// frames from its first byte to its last.
inline bool ReadFrames(const std::vector<uint8_t>& bytes, std::vector<Frame>& frames)
{
    frames.clear();
    for (size_t at = 0; at < bytes.size();) {
        if (at + 4 > bytes.size() || bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0)
            return false;
        const uint8_t* h = &bytes[at];
        Frame f;
        f.offset = at;
        int versionBits = (h[1] >> 3) & 3;
        f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : versionBits == 0 ? 25 : 0;
        f.layer = 4 - ((h[1] >> 1) & 3);
        f.crc = (h[1] & 1) == 0;
        int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
        if (f.version == 0 || f.layer != 3 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            return false;
        f.kbps = f.version == 1 ? kMpeg1Bitrates[bitrateIndex] : kMpeg2Bitrates[bitrateIndex];
        const int* rates = f.version == 1 ? kMpeg1Rates : f.version == 2 ? kMpeg2Rates : kMpeg25Rates;
        f.rate = rates[rateIndex];
        int padding = (h[2] >> 1) & 1;
        f.privateBit = h[2] & 1;
        f.mode = h[3] >> 6;
        f.copyright = (h[3] >> 3) & 1;
        f.original = (h[3] >> 2) & 1;
        f.emphasis = h[3] & 3;
        f.length = static_cast<size_t>((f.version == 1 ? 144000 : 72000) * f.kbps / f.rate + padding);
        frames.push_back(f);
        at += f.length;
        if (at > bytes.size())
            return false;
    }
    return !frames.empty();
}

// The frame CRC as the standard gives it (CRC-16, polynomial 0x8005 from
// 0xFFFF, over the header's last two bytes and `sideBytes` of side
// information), bit by bit, of a frame that carries one.
inline uint16_t FrameCrc(const uint8_t* frame, size_t sideBytes)
{
    uint16_t crc = 0xFFFF;
    auto add = [&crc](uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
            crc = static_cast<uint16_t>(crc << 1) ^ (top ? 0x8005 : 0);
        }
    };
    add(frame[2]);
    add(frame[3]);
    for (size_t i = 0; i < sideBytes; ++i)
        add(frame[6 + i]);
    return crc;
}

// Offset of `text` within the first frame, or npos.
inline size_t FindInFirstFrame(const std::vector<uint8_t>& bytes, const Frame& first, const std::string& text)
{
    std::string frame(bytes.begin() + static_cast<long>(first.offset),
                      bytes.begin() + static_cast<long>(first.offset + first.length));
    size_t found = frame.find(text);
    return found == std::string::npos ? found : first.offset + found;
}

// ffprobe's stream and format entries, as key=value.
inline std::map<std::string, std::string> Probe(const std::string& path)
{
    std::string text;
    testing_support::Run("ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,sample_rate,channels,bit_rate:format=duration,format_name -of default=nw=1 " +
            Quote(path),
        &text);
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entries;
}

// ---- the library ------------------------------------------------------------

inline BE_CONFIG CbrConfig(DWORD rate, LONG mode, DWORD kbps)
{
    BE_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = CURRENT_STRUCT_VERSION;
    config.dwStructSize = CURRENT_STRUCT_SIZE;
    config.dwSampleRate = rate;
    config.nMode = mode;
    config.dwBitrate = kbps;
    config.nPreset = 1; // what the encode stage passes
    return config;
}

inline BE_CONFIG VbrConfig(DWORD rate, LONG mode, int quality, DWORD minKbps, DWORD maxKbps)
{
    BE_CONFIG config = CbrConfig(rate, mode, minKbps);
    config.dwMaxBitrate = maxKbps;
    config.bWriteVBRHeader = TRUE;
    config.bEnableVBR = TRUE;
    config.nVBRQuality = quality;
    return config;
}

class LameEncLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryA((ModuleDir() + LAME_ENC_LIBRARY_NAME).c_str());
        ASSERT_NE(module, nullptr) << ModuleDir() << LAME_ENC_LIBRARY_NAME;
        beVersion = reinterpret_cast<BEVERSION>(GetProcAddress(module, TEXT_BEVERSION));
        beInitStream = reinterpret_cast<BEINITSTREAM>(GetProcAddress(module, TEXT_BEINITSTREAM));
        beEncodeChunk = reinterpret_cast<BEENCODECHUNK>(GetProcAddress(module, TEXT_BEENCODECHUNK));
        beDeinitStream = reinterpret_cast<BEDEINITSTREAM>(GetProcAddress(module, TEXT_BEDEINITSTREAM));
        beCloseStream = reinterpret_cast<BECLOSESTREAM>(GetProcAddress(module, TEXT_BECLOSESTREAM));
        beWriteVBRHeader = reinterpret_cast<BEWRITEVBRHEADER>(GetProcAddress(module, TEXT_BEWRITEVBRHEADER));
        ASSERT_TRUE(beVersion && beInitStream && beEncodeChunk && beDeinitStream && beCloseStream && beWriteVBRHeader);
    }

    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    // One open stream, its output area (twice minOutputBytes, as the encode
    // stage gives the flush) and the bytes it has written.
    struct Writer {
        HBE_STREAM stream = 0;
        DWORD chunk = 0;
        std::vector<BYTE> area;
        size_t fed = 0; // samples taken so far
        std::vector<uint8_t> mp3;
    };

    BE_ERR Start(BE_CONFIG config, Writer& writer)
    {
        DWORD outputBytes = 0;
        BE_ERR result = beInitStream(&config, &writer.chunk, &outputBytes, &writer.stream);
        writer.area.resize(2 * outputBytes);
        return result;
    }

    // Encodes the next chunk of `samples` (at most one chunk, the rest at
    // the end) and keeps what comes out.
    BE_ERR FeedChunk(Writer& writer, const std::vector<int16_t>& samples)
    {
        DWORD count = static_cast<DWORD>(std::min<size_t>(writer.chunk, samples.size() - writer.fed));
        DWORD written = 0;
        BE_ERR result = beEncodeChunk(writer.stream, count, samples.data() + writer.fed, writer.area.data(), &written);
        writer.fed += count;
        writer.mp3.insert(writer.mp3.end(), writer.area.begin(), writer.area.begin() + written);
        return result;
    }

    BE_ERR FeedAll(Writer& writer, const std::vector<int16_t>& samples)
    {
        BE_ERR result = BE_ERR_SUCCESS;
        while (writer.fed < samples.size() && result == BE_ERR_SUCCESS)
            result = FeedChunk(writer, samples);
        return result;
    }

    // Flushes and closes the stream; the first failing result.
    BE_ERR Finish(Writer& writer)
    {
        DWORD written = 0;
        BE_ERR flushed = beDeinitStream(writer.stream, writer.area.data(), &written);
        writer.mp3.insert(writer.mp3.end(), writer.area.begin(), writer.area.begin() + written);
        BE_ERR closed = beCloseStream(writer.stream);
        return flushed != BE_ERR_SUCCESS ? flushed : closed;
    }

    // Encodes `samples` into `path` the way the MP3 encode stage drives the
    // library: whole chunks, then the rest; flush, close the stream, close
    // the file, then, when the record asks for the tag frame and unless
    // `headerStep` is false, the Xing/LAME header. Returns the first failing result, 0 when all went well.
    BE_ERR Encode(BE_CONFIG config, const std::vector<int16_t>& samples, const std::string& path,
                  DWORD* chunkOut = nullptr, bool headerStep = true)
    {
        Writer writer;
        BE_ERR result = Start(config, writer);
        if (result != BE_ERR_SUCCESS)
            return result;
        if (chunkOut)
            *chunkOut = writer.chunk;
        result = FeedAll(writer, samples);
        BE_ERR finished = Finish(writer);
        WriteFile(path, writer.mp3);
        if (result == BE_ERR_SUCCESS)
            result = finished;
        if (result == BE_ERR_SUCCESS && config.bWriteVBRHeader && headerStep)
            result = beWriteVBRHeader(path.c_str());
        return result;
    }

    // A stream opened from `config`, or 0 (with a test failure).
    HBE_STREAM Open(BE_CONFIG config, DWORD* chunk = nullptr, DWORD* outputBytes = nullptr)
    {
        DWORD chunkSize = 0, outputSize = 0;
        HBE_STREAM stream = 0;
        EXPECT_EQ(beInitStream(&config, &chunkSize, &outputSize, &stream), BE_ERR_SUCCESS);
        if (chunk)
            *chunk = chunkSize;
        if (outputBytes)
            *outputBytes = outputSize;
        return stream;
    }

    HMODULE module = nullptr;
    BEVERSION beVersion = nullptr;
    BEINITSTREAM beInitStream = nullptr;
    BEENCODECHUNK beEncodeChunk = nullptr;
    BEDEINITSTREAM beDeinitStream = nullptr;
    BECLOSESTREAM beCloseStream = nullptr;
    BEWRITEVBRHEADER beWriteVBRHeader = nullptr;
    TempDir dir;
};

} // namespace lame_enc_test
