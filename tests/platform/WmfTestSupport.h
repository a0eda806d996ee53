// Helpers for the Windows Media runtime tests: a recording reader callback,
// WMA files made by ffmpeg, the codec formats FFmpeg's encoder makes, and
// the profile and writer sequences the library runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "acm/WmaFormatList.h"
#include "wmf/Wmf.h"

namespace wmf_test {

using testing_support::Pcm;
using testing_support::Quote;
using testing_support::TempDir;
using testing_support::Utf16;

constexpr auto kPatience = std::chrono::seconds(30);

// Ends the test process if the scope does not end in time: a deadlock
// fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
        : thread([this, limit] {
              std::unique_lock<std::mutex> hold(lock);
              if (!changed.wait_for(hold, limit, [&] { return done; })) {
                  std::fprintf(stderr, "deadlock: the test did not finish in time\n");
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

struct StatusEvent {
    WMT_STATUS status;
    HRESULT hr;
    std::u16string text; // a WMT_TYPE_STRING value
};

struct SampleEvent {
    DWORD output;
    QWORD time;
    QWORD duration;
    DWORD bytes;
};

// Records every call the reader makes. Owned by the test: the count starts
// at 1 and reaching 0 deletes nothing. `sampleHook` runs inside OnSample,
// after the sample has been recorded.
class RecordingCallback : public IWMReaderCallback {
public:
    std::function<void(const SampleEvent&)> sampleHook;
    std::function<void(WMT_STATUS)> statusHook;

    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    ULONG References() const { return references; }

    HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void*) override
    {
        Enter();
        StatusEvent event{status, hr, {}};
        if (type == WMT_TYPE_STRING && value)
            event.text = reinterpret_cast<const char16_t*>(value);
        {
            std::lock_guard<std::mutex> hold(lock);
            statuses.push_back(event);
            if (status == WMT_CLOSED)
                closedSeen = true;
        }
        if (statusHook)
            statusHook(status);
        changed.notify_all();
        Leave();
        return S_OK;
    }

    HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD, INSSBuffer* sample, void*) override
    {
        Enter();
        BYTE* bytes = nullptr;
        DWORD length = 0;
        EXPECT_EQ(sample->GetBufferAndLength(&bytes, &length), S_OK);
        SampleEvent event{output, time, duration, length};
        {
            std::lock_guard<std::mutex> hold(lock);
            samples.push_back(event);
            if (output == 0)
                pcm.insert(pcm.end(), bytes, bytes + length);
        }
        if (sampleHook)
            sampleHook(event);
        changed.notify_all();
        Leave();
        return S_OK;
    }

    // Waits until `count` reports of `status` have arrived; false on timeout.
    bool WaitFor(WMT_STATUS status, size_t count = 1)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return CountLocked(status) >= count; });
    }
    // Waits until `count` samples have arrived.
    bool WaitForSamples(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return samples.size() >= count; });
    }
    size_t Count(WMT_STATUS status)
    {
        std::lock_guard<std::mutex> hold(lock);
        return CountLocked(status);
    }
    std::vector<StatusEvent> Statuses()
    {
        std::lock_guard<std::mutex> hold(lock);
        return statuses;
    }
    std::vector<WMT_STATUS> StatusList()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<WMT_STATUS> list;
        for (const auto& event : statuses)
            list.push_back(event.status);
        return list;
    }
    std::vector<SampleEvent> Samples()
    {
        std::lock_guard<std::mutex> hold(lock);
        return samples;
    }
    size_t SampleCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return samples.size();
    }
    std::vector<BYTE> Bytes()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pcm;
    }
    // Calls that began after WMT_CLOSED had been recorded.
    int CallsAfterClose() const { return lateCalls; }
    // Calls running right now.
    int Running() const { return running; }

private:
    size_t CountLocked(WMT_STATUS status) const
    {
        size_t n = 0;
        for (const auto& event : statuses)
            n += event.status == status;
        return n;
    }
    void Enter()
    {
        ++running;
        std::lock_guard<std::mutex> hold(lock);
        if (closedSeen)
            ++lateCalls;
    }
    void Leave() { --running; }

    std::atomic<ULONG> references{1};
    std::atomic<int> running{0};
    std::atomic<int> lateCalls{0};
    std::mutex lock;
    std::condition_variable changed;
    bool closedSeen = false;
    std::vector<StatusEvent> statuses;
    std::vector<SampleEvent> samples;
    std::vector<BYTE> pcm;
};

// A WMA file of the test signal made by ffmpeg (`codec` wmav1 or wmav2).
inline std::string MakeWma(const TempDir& dir, const std::string& name, const std::string& codec, int rate,
                           int channels, double seconds, int kbps)
{
    std::string wav = dir / (name + ".source.wav");
    testing_support::WriteWav16(wav, rate, channels,
                                testing_support::TestSignal(rate, channels, static_cast<int>(rate * seconds)));
    std::string wma = dir / name;
    int status = testing_support::Run("ffmpeg -nostdin -v error -y -i " + Quote(wav) + " -c:a " + codec + " -b:a " +
                                      std::to_string(kbps) + "k -f asf " + Quote(wma));
    EXPECT_EQ(status, 0) << "ffmpeg could not make " << name;
    return wma;
}

// The 16-bit PCM that `bytes` hold, as a Pcm record.
inline Pcm AsPcm(const std::vector<BYTE>& bytes, int rate, int channels)
{
    Pcm out;
    out.rate = rate;
    out.channels = channels;
    out.bits = 16;
    out.samples.resize(bytes.size() / 2);
    std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 2);
    return out;
}

inline long Frames(const Pcm& pcm) { return static_cast<long>(pcm.samples.size()) / std::max(1, pcm.channels); }

// The WAVEFORMATEX (and extra bytes) of the Windows Media Audio 2 format the
// codec list gives for a rate, channel count and bitrate; empty if none.
inline std::vector<BYTE> WmaFormat(int rate, int channels, int bitrate)
{
    for (const AcmFormatRecord& record : AcmWmaFormats()) {
        const WAVEFORMATEX& format = record.Format();
        if (format.nSamplesPerSec == static_cast<DWORD>(rate) && format.nChannels == channels &&
            format.nAvgBytesPerSec * 8 == static_cast<DWORD>(bitrate))
            return std::vector<BYTE>(record.Bytes(), record.Bytes() + record.Size());
    }
    return {};
}

inline const WAVEFORMATEX& Wave(const std::vector<BYTE>& bytes)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(bytes.data());
}

// A media type for a WAVEFORMATEX held in `bytes`, pointing into them.
inline WM_MEDIA_TYPE WaveType(std::vector<BYTE>& bytes)
{
    const WAVEFORMATEX& format = Wave(bytes);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WaveFormatSubtype(format.wFormatTag);
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = format.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = static_cast<ULONG>(bytes.size());
    type.pbFormat = bytes.data();
    return type;
}

// A one-stream profile as the library builds it: "Custom Profile", stream 1
// "Audio Stream" on connection "Audio", the format's own bitrate.
inline HRESULT BuildProfile(std::vector<BYTE> format, IWMProfile** out)
{
    *out = nullptr;
    IWMProfileManager* manager = nullptr;
    HRESULT hr = WMCreateProfileManager(&manager);
    if (FAILED(hr))
        return hr;
    IWMProfile* profile = nullptr;
    hr = manager->CreateEmptyProfile(WMT_VER_4_0, &profile);
    manager->Release();
    if (FAILED(hr))
        return hr;
    IWMStreamConfig* config = nullptr;
    IWMMediaProps* props = nullptr;
    WM_MEDIA_TYPE type = WaveType(format);
    hr = profile->SetName(u"Custom Profile");
    if (SUCCEEDED(hr))
        hr = profile->CreateNewStream(WMMEDIATYPE_Audio, &config);
    if (SUCCEEDED(hr))
        hr = config->SetStreamNumber(1);
    if (SUCCEEDED(hr))
        hr = config->SetStreamName(u"Audio Stream");
    if (SUCCEEDED(hr))
        hr = config->SetConnectionName(u"Audio");
    if (SUCCEEDED(hr))
        hr = config->SetBitrate(Wave(format).nAvgBytesPerSec * 8);
    if (SUCCEEDED(hr))
        hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    if (SUCCEEDED(hr))
        hr = props->SetMediaType(&type);
    if (SUCCEEDED(hr))
        hr = profile->AddStream(config);
    if (props)
        props->Release();
    if (config)
        config->Release();
    if (FAILED(hr)) {
        profile->Release();
        return hr;
    }
    *out = profile;
    return S_OK;
}

// Sets up a writer as the encode stage does: profile, the audio input, file
// name, BeginWriting, then the PCM input format. Fails the test on error.
inline IWMWriter* OpenWriter(IWMProfile* profile, const std::string& path, int rate, int channels)
{
    IWMWriter* writer = nullptr;
    EXPECT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
    if (!writer)
        return nullptr;
    EXPECT_EQ(writer->SetProfile(profile), S_OK);
    DWORD inputs = 0;
    EXPECT_EQ(writer->GetInputCount(&inputs), S_OK);
    EXPECT_EQ(inputs, 1u);
    IWMInputMediaProps* props = nullptr;
    EXPECT_EQ(writer->GetInputProps(0, &props), S_OK);
    if (!props) {
        writer->Release();
        return nullptr;
    }
    GUID major{};
    EXPECT_EQ(props->GetType(&major), S_OK);
    EXPECT_EQ(major, WMMEDIATYPE_Audio);
    auto wide = Utf16(path);
    EXPECT_EQ(writer->SetOutputFilename(wide.c_str()), S_OK);
    EXPECT_EQ(writer->BeginWriting(), S_OK);
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(channels);
    pcm.nSamplesPerSec = static_cast<DWORD>(rate);
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * channels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    std::vector<BYTE> bytes(sizeof pcm);
    std::memcpy(bytes.data(), &pcm, sizeof pcm);
    WM_MEDIA_TYPE type = WaveType(bytes);
    EXPECT_EQ(props->SetMediaType(&type), S_OK);
    EXPECT_EQ(writer->SetInputProps(0, props), S_OK);
    props->Release();
    return writer;
}

// Writes PCM bytes in samples of `chunk` bytes, time-stamped as the encode
// stage does (bytes × 10^7 / byte rate, remainders dropped).
inline HRESULT WriteBytes(IWMWriter* writer, const BYTE* bytes, size_t total, QWORD byteRate, size_t chunk)
{
    QWORD time = 0;
    for (size_t at = 0; at < total; at += chunk) {
        DWORD n = static_cast<DWORD>(std::min(chunk, total - at));
        INSSBuffer* sample = nullptr;
        HRESULT hr = writer->AllocateSample(n, &sample);
        if (FAILED(hr))
            return hr;
        BYTE* buffer = nullptr;
        DWORD length = 0;
        sample->GetBufferAndLength(&buffer, &length);
        std::memcpy(buffer, bytes + at, length);
        sample->SetLength(length);
        hr = writer->WriteSample(0, time, 0, sample);
        sample->Release();
        if (FAILED(hr))
            return hr;
        time += static_cast<QWORD>(length) * 10000000 / byteRate;
    }
    return S_OK;
}

inline HRESULT WritePcm(IWMWriter* writer, const std::vector<int16_t>& samples, int rate, int channels,
                        size_t chunk = 10240)
{
    return WriteBytes(writer, reinterpret_cast<const BYTE*>(samples.data()), samples.size() * 2,
                      static_cast<QWORD>(rate) * channels * 2, chunk);
}

// The media type of a reader output, read into a 1024-byte buffer as the
// library reads it.
struct OutputType {
    HRESULT hr = E_FAIL;
    GUID major{};
    GUID subtype{};
    GUID formattype{};
    WAVEFORMATEX wave{};
};

inline OutputType ReadOutputType(IWMReader* reader, DWORD output)
{
    OutputType result;
    IWMOutputMediaProps* props = nullptr;
    result.hr = reader->GetOutputProps(output, &props);
    if (FAILED(result.hr))
        return result;
    alignas(WM_MEDIA_TYPE) BYTE buffer[1024];
    DWORD size = sizeof buffer;
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer);
    result.hr = props->GetMediaType(type, &size);
    props->Release();
    if (FAILED(result.hr))
        return result;
    result.major = type->majortype;
    result.subtype = type->subtype;
    result.formattype = type->formattype;
    if (type->cbFormat >= sizeof(WAVEFORMATEX))
        std::memcpy(&result.wave, type->pbFormat, sizeof result.wave);
    return result;
}

// Opens a file and waits for WMT_OPENED; false if it never came.
inline bool OpenAndWait(IWMReader* reader, RecordingCallback& callback, const std::string& path)
{
    auto wide = Utf16(path);
    if (reader->Open(wide.c_str(), &callback, nullptr) != S_OK)
        return false;
    return callback.WaitFor(WMT_OPENED);
}

// Decodes output 0 of a file to the end through a new reader.
inline bool DecodeWithReader(const std::string& path, RecordingCallback& callback, OutputType& type)
{
    IWMReader* reader = nullptr;
    if (WMCreateReader(nullptr, 0, &reader) != S_OK)
        return false;
    bool ok = OpenAndWait(reader, callback, path);
    if (ok) {
        type = ReadOutputType(reader, 0);
        ok = SUCCEEDED(type.hr) && reader->Start(0, 0, 1.0f, nullptr) == S_OK && callback.WaitFor(WMT_EOF);
    }
    reader->Release();
    return ok;
}

} // namespace wmf_test
