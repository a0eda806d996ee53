// Streams on different threads at once, and the driver list (with the
// Windows Media Audio formats computed on first use) read from several
// threads while a test replaces it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "acm/Acm.h"
#include "acm/AcmDrivers.h"
#include "acm/WmaFormatList.h"

namespace {

WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits) { return MakeUncompressedFormat(channels, rate, bits); }

// Converts `data` in pieces of `chunk` bytes, END on the last.
std::vector<uint8_t> ConvertAll(const WAVEFORMATEX& source, const WAVEFORMATEX& target, const std::vector<uint8_t>& data,
                                size_t chunk)
{
    std::vector<uint8_t> output;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(&source), const_cast<WAVEFORMATEX*>(&target),
                      nullptr, 0, 0, 0) != MMSYSERR_NOERROR)
        return output;
    std::vector<uint8_t> dst;
    for (size_t pos = 0; pos < data.size();) {
        size_t n = std::min(chunk, data.size() - pos);
        bool last = pos + n == data.size();
        DWORD room = 0;
        acmStreamSize(stream, static_cast<DWORD>(n), &room, ACM_STREAMSIZEF_SOURCE);
        dst.resize(room);
        ACMSTREAMHEADER header{};
        header.cbStruct = ACMSTREAMHEADER_SIZE32;
        header.pbSrc = const_cast<uint8_t*>(data.data() + pos);
        header.cbSrcLength = static_cast<DWORD>(n);
        header.pbDst = dst.data();
        header.cbDstLength = room;
        acmStreamPrepareHeader(stream, &header, 0);
        MMRESULT result = acmStreamConvert(stream, &header, last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN);
        acmStreamUnprepareHeader(stream, &header, 0);
        if (result != MMSYSERR_NOERROR || (header.cbSrcLengthUsed == 0 && header.cbDstLengthUsed == 0))
            break;
        output.insert(output.end(), dst.begin(), dst.begin() + header.cbDstLengthUsed);
        pos += header.cbSrcLengthUsed;
    }
    acmStreamClose(stream, 0);
    return output;
}

TEST(AcmThreads, StreamsOnDifferentThreadsDoNotMeet)
{
    std::vector<int16_t> signal = testing_support::TestSignal(44100, 2, 44100);
    std::vector<uint8_t> data(signal.size() * 2);
    std::memcpy(data.data(), signal.data(), data.size());
    const WAVEFORMATEX source = PcmFormat(2, 44100, 16);
    const WAVEFORMATEX targets[] = {PcmFormat(1, 22050, 16), PcmFormat(2, 48000, 24), PcmFormat(1, 8000, 8),
                                    PcmFormat(2, 32000, 16)};
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& target : targets)
        expected.push_back(ConvertAll(source, target, data, 8192));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(targets); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                if (ConvertAll(source, targets[t], data, 4096 + 1000 * t) != expected[t])
                    ++mismatches;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (const auto& bytes : expected)
        EXPECT_GE(bytes.size(), 8000u);
}

TEST(AcmThreads, DriverListIsSharedSafely)
{
    std::atomic<bool> stop{false};
    std::atomic<int> wrongSizes{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            size_t size = AcmWmaFormats().size();
            if (size == 0)
                ++wrongSizes;
            while (!stop) {
                auto callback = [](HACMDRIVERID id, DWORD_PTR, DWORD) -> BOOL {
                    ACMDRIVERDETAILSA details{};
                    details.cbStruct = ACMDRIVERDETAILSA_SIZE32;
                    acmDriverDetailsA(id, &details, 0); // may find the list replaced meanwhile
                    HACMDRIVER driver = nullptr;
                    if (acmDriverOpen(&driver, id, 0) == MMSYSERR_NOERROR) {
                        DWORD metric = 0;
                        acmMetrics(reinterpret_cast<HACMOBJ>(driver), ACM_METRIC_MAX_SIZE_FORMAT, &metric);
                        acmDriverClose(driver, 0);
                    }
                    return TRUE;
                };
                acmDriverEnum(callback, 0, 0);
                if (AcmWmaFormats().size() != size)
                    ++wrongSizes;
            }
        });
    for (int i = 0; i < 50; ++i) {
        AcmReplaceDrivers({AcmDriverDescription::WithFormats("test", {AcmWmaFormats().front()})});
        AcmRestoreDrivers();
    }
    stop = true;
    for (auto& thread : readers)
        thread.join();
    EXPECT_EQ(wrongSizes.load(), 0);
}

} // namespace
