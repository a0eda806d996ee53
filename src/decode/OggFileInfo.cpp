#include "decode/OggFileInfo.h"

#include <cstring>

#include "common/ByteOrder.h"
#include "common/Id3v2Tag.h"

namespace sonomill {

namespace {

// Ogg page header (RFC 3533), the fields read here.
constexpr uint32_t kPageHeaderBytes = 282; // 27 fixed bytes + the largest segment table
constexpr uint32_t kGranuleAt = 6;         // 64-bit granule position; its low 32 bits are used
constexpr uint32_t kSegmentCountAt = 26;
constexpr uint32_t kSegmentTableAt = 27;   // the first packet follows the table

// Vorbis identification header (Vorbis I), the first packet of the stream.
constexpr uint32_t kIdHeaderBytes = 30;
constexpr uint32_t kChannelsAt = 11;
constexpr uint32_t kSampleRateAt = 12;
constexpr uint32_t kNominalBitrateAt = 20; // signed, bits per second
const uint8_t kIdHeaderSignature[7] = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};

const uint8_t kCapturePattern[4] = {'O', 'g', 'g', 'S'};

// The backward search for the last page: 50 windows of 251 bytes, each
// 241 bytes before the previous one, the first ending at the end of the
// file. A window is tested at its offsets 0-241, so consecutive windows
// cover every start position in the final 10 + 241 x 49 bytes.
constexpr int kSearchWindows = 50;
constexpr uint32_t kWindowBytes = 251;
constexpr uint32_t kWindowStep = 241;
constexpr uint32_t kLastWindowStart = 10; // the first window starts 10 bytes before the end

// Reads `count` bytes at `offset`; bytes the file does not have stay zero.
void ReadAt(FileHandle& file, uint32_t offset, uint8_t* buffer, uint32_t count)
{
    std::memset(buffer, 0, count);
    if (file.Seek(static_cast<int32_t>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return;
    file.Read(buffer, count);
}

} // namespace

uint32_t Id3v2TagSize(FileHandle& file)
{
    uint8_t header[id3v2::kHeaderBytes];
    ReadAt(file, 0, header, sizeof header);
    uint32_t size = id3v2::TagSize(header, sizeof header);
    return size > file.Size() ? 0 : size;
}

int32_t FindLastGranule(FileHandle& file)
{
    int64_t fileSize = file.Size();
    uint8_t window[kWindowBytes];
    for (int k = 0; k < kSearchWindows; ++k) {
        int64_t start = fileSize - kLastWindowStart - static_cast<int64_t>(kWindowStep) * k;
        if (start < 0 || start > INT32_MAX)
            break; // before the file, or beyond what a 32-bit seek reaches
        if (file.Seek(static_cast<int32_t>(start), FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            break;
        uint32_t got = file.Read(window, kWindowBytes);
        for (int offset = static_cast<int>(kWindowStep); offset >= 0; --offset) {
            if (static_cast<uint32_t>(offset) + sizeof kCapturePattern > got)
                continue;
            if (std::memcmp(window + offset, kCapturePattern, sizeof kCapturePattern) != 0)
                continue;
            uint8_t page[kPageHeaderBytes];
            ReadAt(file, static_cast<uint32_t>(start + offset), page, sizeof page);
            return static_cast<int32_t>(byte_order::Le32(page + kGranuleAt));
        }
    }
    return 0;
}

bool OggFileInfo::Read(const DualString& path)
{
    *this = OggFileInfo();
    FileHandle file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen())
        return false;
    uint32_t size = file.Size();
    uint32_t offset = Id3v2TagSize(file);

    uint8_t page[kPageHeaderBytes];
    ReadAt(file, offset, page, sizeof page);
    if (std::memcmp(page, kCapturePattern, sizeof kCapturePattern) != 0)
        return false;
    uint8_t header[kIdHeaderBytes];
    ReadAt(file, offset + kSegmentTableAt + page[kSegmentCountAt], header, sizeof header);
    if (std::memcmp(header, kIdHeaderSignature, sizeof kIdHeaderSignature) != 0)
        return false;

    uint8_t streamChannels = header[kChannelsAt];
    uint32_t rate = byte_order::Le32(header + kSampleRateAt);
    int32_t nominal = static_cast<int32_t>(byte_order::Le32(header + kNominalBitrateAt));
    int32_t granule = FindLastGranule(file);
    file.Close();

    // Positions are signed 32-bit: a larger file has no granule found (the
    // search cannot seek there) and counts as 2 GiB for the estimates.
    fileSize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    totalSamples = granule;
    dataOffset = static_cast<int32_t>(offset);
    nominalKbps = static_cast<uint16_t>(nominal / 1000);
    sampleRate = rate;
    channels = streamChannels;
    return true;
}

double OggFileInfo::DurationSeconds() const
{
    if (totalSamples > 0) {
        if (sampleRate == 0)
            return 0.0;
        return static_cast<double>(static_cast<uint32_t>(totalSamples) / sampleRate);
    }
    if (nominalKbps == 0 || channels == 0)
        return 0.0;
    // Seconds at the nominal bitrate for two channels (twice that for one).
    int32_t dataBytes = fileSize - dataOffset;
    return 2.0 * (((dataBytes / nominalKbps) / channels) / 125);
}

uint16_t OggFileInfo::AverageKbps() const
{
    double seconds = DurationSeconds();
    if (!(seconds > 0))
        return nominalKbps;
    return static_cast<uint16_t>(static_cast<int64_t>(static_cast<double>(fileSize - dataOffset) / seconds * 0.008));
}

int32_t ReadOggInfo(const DualString& path, OggInfoResult& result)
{
    OggFileInfo info;
    info.Read(path);
    result.channels = info.Channels();
    result.sampleRate = info.SampleRate();
    result.bitsPerSecond = static_cast<uint32_t>(info.AverageKbps()) * 1000;
    return 0;
}

} // namespace sonomill
