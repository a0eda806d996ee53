#include "decode/OggFileInfo.h"

#include <cstring>

#include <ogg/ogg.h>

#include "core/CodecLibraries.h"
#include "core/Failure.h"

#include "common/ByteOrder.h"
#include "common/Id3v2Tag.h"

namespace sonomill {

namespace {

constexpr uint32_t kReadBytes = 4096;

// Vorbis identification header (Vorbis I), the first packet of the stream.
constexpr long kIdHeaderBytes = 30;
constexpr uint32_t kChannelsAt = 11;
constexpr uint32_t kSampleRateAt = 12;
constexpr uint32_t kNominalBitrateAt = 20; // signed, bits per second
const uint8_t kIdHeaderSignature[7] = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr int kHeaderPackets = 3; // identification, comment, setup

// The backward search for the last page starts with the final 64 KiB and
// doubles the window until a page with a granule position is found or the
// window reaches the start of the Ogg data (as libvorbisfile does): a long
// last page, or a tag or padding behind it, can put its start far from the
// end of the file.
constexpr uint32_t kFirstTailWindow = 64 * 1024;

// Calls visit(page, offset) for each page libogg finds (capture pattern and
// CRC checked) from `start` to the end of the file, `offset` being where the
// page starts, until visit returns false. Bytes that are no page are skipped.
template <typename Visit>
void ScanPages(FileHandle& file, uint32_t start, Visit visit)
{
    if (file.Seek(static_cast<int32_t>(start), FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t offset = start; // where the bytes libogg has not yet looked at begin
    for (;;) {
        ogg_page page;
        long n = ogg_sync_pageseek(&sync, &page);
        if (n > 0) {
            if (!visit(page, offset))
                break;
            offset += n;
        } else if (n < 0) {
            offset -= n;
        } else {
            char* area = ogg_sync_buffer(&sync, kReadBytes);
            uint32_t got = area ? file.Read(area, kReadBytes) : 0;
            if (got == 0)
                break;
            ogg_sync_wrote(&sync, static_cast<long>(got));
        }
    }
    ogg_sync_clear(&sync);
}

int64_t PageEnd(const ogg_page& page, int64_t offset) { return offset + page.header_len + page.body_len; }

} // namespace

uint32_t Id3v2TagSize(FileHandle& file)
{
    uint8_t header[id3v2::kHeaderBytes] = {};
    if (file.Seek(0, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;
    file.Read(header, sizeof header);
    uint32_t size = id3v2::TagSize(header, sizeof header);
    return size > file.Size() ? 0 : size;
}

bool OggFileInfo::Read(const DualString& path)
{
    *this = OggFileInfo();
    // The first call into libogg is below; without it the probe fails, and
    // says why.
    if (const std::string& problem = CodecProblem(CodecLibrary::ogg); !problem.empty()) {
        ReportStageFailure(Component::OggDecoder, "cannot read", path, ReasonDetail(problem.c_str()));
        return false;
    }
    FileHandle file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen())
        return false;
    uint32_t size = file.Size();
    if (size == INVALID_FILE_SIZE || size > INT32_MAX)
        return false; // positions here are 32-bit
    const uint32_t offset = Id3v2TagSize(file);
    uint8_t capture[4] = {};
    if (file.Seek(static_cast<int32_t>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        file.Read(capture, sizeof capture) != sizeof capture || std::memcmp(capture, "OggS", sizeof capture) != 0)
        return false; // no page where the Ogg data should start

    // The first page must start where the Ogg data does and carry the
    // identification header; the audio pages follow the page that
    // completes the third header packet.
    bool identified = false;
    uint8_t header[kIdHeaderBytes] = {};
    int64_t audioStart = offset; // unless the header packets are found
    {
        ogg_stream_state stream;
        bool streamReady = false;
        int headers = 0;
        ScanPages(file, offset, [&](ogg_page& page, int64_t at) {
            if (!streamReady) {
                if (at != offset)
                    return false;
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamReady = true;
            }
            if (ogg_stream_pagein(&stream, &page) != 0)
                return true; // another logical stream
            ogg_packet packet;
            while (headers < kHeaderPackets && ogg_stream_packetout(&stream, &packet) == 1) {
                if (headers == 0) {
                    if (packet.bytes < kIdHeaderBytes ||
                        std::memcmp(packet.packet, kIdHeaderSignature, sizeof kIdHeaderSignature) != 0)
                        return false;
                    std::memcpy(header, packet.packet, sizeof header);
                    identified = true;
                }
                ++headers;
            }
            if (headers == kHeaderPackets) {
                audioStart = PageEnd(page, at);
                return false;
            }
            return identified; // the first page holds the identification header alone
        });
        if (streamReady)
            ogg_stream_clear(&stream);
    }
    if (!identified)
        return false;

    int64_t granule = 0;
    int64_t lastPageEnd = 0;
    for (uint32_t window = kFirstTailWindow;; window *= 2) {
        uint32_t begin = size - offset > window ? size - window : offset;
        bool found = false;
        ScanPages(file, begin, [&](ogg_page& page, int64_t at) {
            if (ogg_page_granulepos(&page) >= 0) {
                granule = ogg_page_granulepos(&page);
                lastPageEnd = PageEnd(page, at);
                found = true;
            }
            return true;
        });
        if (found || begin == offset || window > INT32_MAX / 2)
            break;
    }
    file.Close();

    int32_t nominal = static_cast<int32_t>(byte_order::Le32(header + kNominalBitrateAt));
    fileSize = static_cast<int32_t>(size);
    totalSamples = granule;
    dataOffset = static_cast<int32_t>(offset);
    audioBytes = lastPageEnd > audioStart ? static_cast<int32_t>(lastPageEnd - audioStart) : 0;
    nominalBitsPerSecond = nominal > 0 ? static_cast<uint32_t>(nominal) : 0;
    sampleRate = byte_order::Le32(header + kSampleRateAt);
    channels = header[kChannelsAt];
    return true;
}

double OggFileInfo::DurationSeconds() const
{
    if (totalSamples > 0 && sampleRate > 0)
        return static_cast<double>(totalSamples) / sampleRate;
    if (nominalBitsPerSecond == 0)
        return 0.0;
    return static_cast<double>(fileSize - dataOffset) * 8 / nominalBitsPerSecond;
}

uint32_t OggFileInfo::BitsPerSecond() const
{
    if (totalSamples <= 0 || sampleRate == 0 || audioBytes == 0)
        return nominalBitsPerSecond;
    double bits = static_cast<double>(audioBytes) * 8 * sampleRate / static_cast<double>(totalSamples);
    return bits >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits + 0.5);
}

} // namespace sonomill
