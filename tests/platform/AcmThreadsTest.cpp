// Streams on different threads at once, and the driver list (with the
// Windows Media Audio formats computed on first use) read from several
// threads while a test replaces it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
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

// The short names of the drivers one acmDriverEnum pass reports, skipping
// ids whose list was replaced meanwhile; false if an open driver could not
// give its format size.
bool EnumerateNames(std::vector<std::string>& names)
{
    struct Pass {
        std::vector<std::string>* names;
        bool ok = true;
    } pass{&names};
    auto callback = [](HACMDRIVERID id, DWORD_PTR instance, DWORD) -> BOOL {
        auto* p = reinterpret_cast<Pass*>(instance);
        ACMDRIVERDETAILSA details{};
        details.cbStruct = ACMDRIVERDETAILSA_SIZE32;
        if (acmDriverDetailsA(id, &details, 0) == MMSYSERR_NOERROR)
            p->names->push_back(details.szShortName);
        HACMDRIVER driver = nullptr;
        if (acmDriverOpen(&driver, id, 0) == MMSYSERR_NOERROR) {
            // An open driver stays usable whatever happens to the list.
            DWORD metric = 0;
            if (acmMetrics(reinterpret_cast<HACMOBJ>(driver), ACM_METRIC_MAX_SIZE_FORMAT, &metric) !=
                    MMSYSERR_NOERROR ||
                metric < sizeof(WAVEFORMATEX))
                p->ok = false;
            if (acmDriverClose(driver, 0) != MMSYSERR_NOERROR)
                p->ok = false;
        }
        return TRUE;
    };
    return acmDriverEnum(callback, reinterpret_cast<DWORD_PTR>(&pass), 0) == MMSYSERR_NOERROR && pass.ok;
}

// True when `names` is what one pass over `list` can report: its names in
// order, some possibly missing (their ids went stale during the pass).
bool FromOneList(const std::vector<std::string>& names, const std::vector<std::string>& list)
{
    size_t at = 0;
    for (const auto& name : names) {
        while (at < list.size() && list[at] != name)
            ++at;
        if (at == list.size())
            return false;
        ++at;
    }
    return true;
}

TEST(AcmThreads, DriverListIsSharedSafely)
{
    std::vector<std::string> standard;
    ASSERT_TRUE(EnumerateNames(standard));
    ASSERT_EQ(standard, (std::vector<std::string>{"sonomill PCM", "WMAudio"}));
    const std::vector<std::string> replaced = {"test"};

    std::atomic<bool> stop{false};
    std::atomic<int> failedCalls{0}, mixedLists{0}, passes{0};
    std::vector<const std::vector<AcmFormatRecord>*> firstLists(3, nullptr);
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            firstLists[t] = &AcmWmaFormats(); // the threads may be the first to ask
            while (!stop) {
                std::vector<std::string> names;
                if (!EnumerateNames(names))
                    ++failedCalls;
                // One pass sees one list, never a mixture of the two.
                if (!FromOneList(names, standard) && !FromOneList(names, replaced))
                    ++mixedLists;
                ++passes;
            }
        });
    // Replace and restore until the readers have made passes meanwhile,
    // however the threads are scheduled.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; (i < 50 || passes < 30) && std::chrono::steady_clock::now() < deadline; ++i) {
        AcmReplaceDrivers({AcmDriverDescription::WithFormats("test", {AcmWmaFormats().front()})});
        AcmRestoreDrivers();
    }
    stop = true;
    for (auto& thread : readers)
        thread.join();
    EXPECT_EQ(failedCalls.load(), 0);
    EXPECT_EQ(mixedLists.load(), 0);
    EXPECT_GE(passes.load(), 30);
    for (const auto* list : firstLists) {
        EXPECT_EQ(list, &AcmWmaFormats()) << "the format list was built more than once";
        EXPECT_FALSE(list->empty());
    }
    std::vector<std::string> after;
    ASSERT_TRUE(EnumerateNames(after));
    EXPECT_EQ(after, standard) << "restoring did not bring the installed drivers back";
}

} // namespace
