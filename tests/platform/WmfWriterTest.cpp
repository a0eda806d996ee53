// The WMA writer, checked by ffprobe and ffmpeg: the codec format the
// profile names, the length written, and the calls it refuses.
#include "WmfTestSupport.h"
#include "WmaFixtures.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace wmf_test;
using testing_support::DecodeWithFfmpeg;
using testing_support::Slice;
using testing_support::SnrDb;
using testing_support::TestSignal;

// What ffprobe says of the first audio stream, "key=value" lines.
std::string Probe(const std::string& file)
{
    std::string out;
    testing_support::Run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate,"
        "block_align -of default=noprint_wrappers=1 " + Quote(file),
        &out);
    return out;
}

struct WriteCase {
    int kbps;
    int rate;
    int channels;
};

class WmfWriterFormats : public testing::TestWithParam<WriteCase> {};

TEST_P(WmfWriterFormats, FileIsTheProfilesFormatAndDecodesToItsLength)
{
    const WriteCase& param = GetParam();
    TempDir dir;
    std::vector<BYTE> format = WmaFormat(param.rate, param.channels, param.kbps * 1000);
    ASSERT_FALSE(format.empty());
    IWMProfile* profile = nullptr;
    ASSERT_EQ(BuildProfile(format, &profile), S_OK);
    std::string file = dir / "out.wma";
    IWMWriter* writer = OpenWriter(profile, file, param.rate, param.channels);
    ASSERT_NE(writer, nullptr);
    int frames = param.rate * 3 / 2;
    auto signal = TestSignal(param.rate, param.channels, frames);
    ASSERT_EQ(WritePcm(writer, signal, param.rate, param.channels), S_OK);
    EXPECT_EQ(writer->Flush(), S_OK);
    EXPECT_EQ(writer->EndWriting(), S_OK);
    writer->Release();
    profile->Release();

    std::string probe = Probe(file);
    EXPECT_NE(probe.find("codec_name=wmav2\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(param.rate) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(param.channels) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=" + std::to_string(param.kbps * 1000) + "\n"), std::string::npos) << probe;
    // The file holds the profile's WAVEFORMATEX, extra bytes and all.
    auto bytes = testing_support::ReadFile(file);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), format.begin(), format.end()), bytes.end());

    // ffmpeg decodes it without a complaint, to the length written.
    std::string errors;
    EXPECT_EQ(testing_support::Run("ffmpeg -nostdin -v error -xerror -i " + Quote(file) + " -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    Pcm decoded;
    ASSERT_TRUE(DecodeWithFfmpeg(file, decoded));
    EXPECT_EQ(decoded.rate, param.rate);
    EXPECT_EQ(decoded.channels, param.channels);
    // All that was written comes out, rounded up to whole codec frames and
    // followed by the frame of silence that completes the last, in place
    // from the first sample to the last.
    const long frameSize = testing_support::WmaFrameLength(param.rate);
    EXPECT_GE(Frames(decoded), frames + frameSize);
    EXPECT_LT(Frames(decoded), frames + 2 * frameSize);
    Pcm source{param.rate, param.channels, 16, signal};
    EXPECT_GT(SnrDb(source, decoded), 20.0);
    EXPECT_GT(SnrDb(Slice(source, 0, frameSize), Slice(decoded, 0, frameSize)), 12.0);
    EXPECT_GT(SnrDb(Slice(source, frames - frameSize, frameSize), Slice(decoded, frames - frameSize, frameSize)), 12.0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, WmfWriterFormats,
                         testing::Values(WriteCase{128, 44100, 2}, WriteCase{32, 22050, 1}, WriteCase{64, 44100, 2},
                                         WriteCase{48, 32000, 1}, WriteCase{160, 48000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.kbps) + "k_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels);
                         });

// A writer set up for 64 kbit/s 44100 Hz stereo, with its profile.
struct WriterFixture {
    IWMProfile* profile = nullptr;
    IWMWriter* writer = nullptr;
    WriterFixture()
    {
        EXPECT_EQ(BuildProfile(WmaFormat(44100, 2, 64000), &profile), S_OK);
        EXPECT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
    }
    // Replaces the writer with one writing 16-bit stereo 44100 Hz to `file`.
    void Open(const std::string& file)
    {
        writer->Release();
        writer = OpenWriter(profile, file, 44100, 2);
        ASSERT_NE(writer, nullptr);
    }
    ~WriterFixture()
    {
        if (writer)
            writer->Release();
        if (profile)
            profile->Release();
    }
};

// A sample of `bytes` bytes of silence.
INSSBuffer* Sample(IWMWriter* writer, DWORD bytes)
{
    INSSBuffer* sample = nullptr;
    EXPECT_EQ(writer->AllocateSample(bytes, &sample), S_OK);
    BYTE* buffer = nullptr;
    sample->GetBuffer(&buffer);
    std::memset(buffer, 0, bytes);
    return sample;
}

TEST(WmfWriter, CallsOutOfOrderFail)
{
    TempDir dir;
    WriterFixture f;
    auto path = Utf16(dir / "out.wma");
    INSSBuffer* sample = Sample(f.writer, 4096);
    DWORD inputs = 7;
    IWMInputMediaProps* props = nullptr;
    // No profile yet.
    EXPECT_EQ(f.writer->GetInputCount(&inputs), NS_E_NOT_CONFIGURED);
    EXPECT_EQ(f.writer->GetInputProps(0, &props), NS_E_NOT_CONFIGURED);
    EXPECT_EQ(f.writer->SetOutputFilename(path.c_str()), S_OK);
    EXPECT_EQ(f.writer->BeginWriting(), NS_E_NOT_CONFIGURED);
    EXPECT_EQ(f.writer->WriteSample(0, 0, 0, sample), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->Flush(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->EndWriting(), NS_E_INVALID_REQUEST);
    EXPECT_FALSE(testing_support::FileExists(dir / "out.wma"));
    // Profile, no file name.
    IWMWriter* unnamed = nullptr;
    ASSERT_EQ(WMCreateWriter(nullptr, &unnamed), S_OK);
    EXPECT_EQ(unnamed->SetProfile(f.profile), S_OK);
    EXPECT_EQ(unnamed->BeginWriting(), NS_E_NOT_CONFIGURED);
    unnamed->Release();
    // Writing: no second begin, no new profile or name, no other input.
    EXPECT_EQ(f.writer->SetProfile(f.profile), S_OK);
    EXPECT_EQ(f.writer->GetInputProps(1, &props), E_INVALIDARG);
    EXPECT_EQ(f.writer->BeginWriting(), S_OK);
    EXPECT_EQ(f.writer->BeginWriting(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->SetProfile(f.profile), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->SetOutputFilename(path.c_str()), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->WriteSample(1, 0, 0, sample), E_INVALIDARG);
    EXPECT_EQ(f.writer->WriteSample(0, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(f.writer->WriteSample(0, 0, 0, sample), S_OK);
    // The input format is fixed once samples have gone in.
    ASSERT_EQ(f.writer->GetInputProps(0, &props), S_OK);
    EXPECT_EQ(f.writer->SetInputProps(0, props), NS_E_INVALID_REQUEST);
    props->Release();
    EXPECT_EQ(f.writer->Flush(), S_OK);
    EXPECT_EQ(f.writer->EndWriting(), S_OK);
    // Ended.
    EXPECT_EQ(f.writer->WriteSample(0, 0, 0, sample), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->Flush(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.writer->EndWriting(), NS_E_INVALID_REQUEST);
    sample->Release();
    std::string probe = Probe(dir / "out.wma");
    EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos);
}

// Profiles the writer cannot write exactly.
TEST(WmfWriter, ProfilesItCannotWriteAreRefused)
{
    WriterFixture f;
    auto check = [&](std::vector<BYTE> format, HRESULT expected) {
        IWMProfile* profile = nullptr;
        ASSERT_EQ(BuildProfile(std::move(format), &profile), S_OK);
        EXPECT_EQ(f.writer->SetProfile(profile), expected);
        profile->Release();
    };
    std::vector<BYTE> good = WmaFormat(44100, 2, 128000);
    auto changed = [&](std::function<void(WAVEFORMATEX&)> change) {
        std::vector<BYTE> format = good;
        change(*reinterpret_cast<WAVEFORMATEX*>(format.data()));
        return format;
    };
    check(good, S_OK);
    check(changed([](WAVEFORMATEX& w) { w.wFormatTag = 0x160; }), NS_E_AUDIO_CODEC_NOT_INSTALLED);
    check(changed([](WAVEFORMATEX& w) { w.nBlockAlign += 1; }), NS_E_INVALID_OUTPUT_FORMAT);
    check(changed([](WAVEFORMATEX& w) { w.nAvgBytesPerSec = 4000; }), NS_E_INVALID_OUTPUT_FORMAT);
    check(changed([](WAVEFORMATEX& w) { w.nChannels = 0; }), NS_E_INVALID_OUTPUT_FORMAT);
    check(changed([](WAVEFORMATEX& w) { w.nChannels = 6; }), NS_E_INVALID_OUTPUT_FORMAT);
    // Other bitstream options in the extra bytes than the encoder's.
    ASSERT_EQ(good.size(), sizeof(WAVEFORMATEX) + 10);
    std::vector<BYTE> options = good;
    options[sizeof(WAVEFORMATEX) + 4] ^= 1;
    check(options, NS_E_INVALID_OUTPUT_FORMAT);

    IWMProfileManager* manager = nullptr;
    ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
    IWMProfile* empty = nullptr;
    ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_4_0, &empty), S_OK);
    manager->Release();
    EXPECT_EQ(f.writer->SetProfile(empty), NS_E_INVALID_PROFILE);
    EXPECT_EQ(f.writer->SetProfile(nullptr), E_INVALIDARG);
    // Two streams.
    IWMStreamConfig* config = nullptr;
    ASSERT_EQ(f.profile->GetStream(0, &config), S_OK);
    ASSERT_EQ(config->SetStreamNumber(2), S_OK);
    ASSERT_EQ(f.profile->AddStream(config), S_OK);
    config->Release();
    EXPECT_EQ(f.writer->SetProfile(f.profile), NS_E_INVALID_PROFILE);
    empty->Release();
    // A refused profile leaves the writer unconfigured.
    DWORD inputs = 0;
    EXPECT_EQ(f.writer->GetInputCount(&inputs), S_OK);
}

// Input PCM in another format is converted to the codec's rate and channels.
struct InputCase {
    const char* name;
    int inRate, inChannels, inBits;
    int rate, channels, kbps;
};

class WmfWriterInput : public testing::TestWithParam<InputCase> {};

TEST_P(WmfWriterInput, IsResampledAndRemixed)
{
    const InputCase& c = GetParam();
    TempDir dir;
    IWMProfile* profile = nullptr;
    ASSERT_EQ(BuildProfile(WmaFormat(c.rate, c.channels, c.kbps * 1000), &profile), S_OK);
    IWMWriter* writer = nullptr;
    ASSERT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
    ASSERT_EQ(writer->SetProfile(profile), S_OK);
    auto path = Utf16(dir / "out.wma");
    ASSERT_EQ(writer->SetOutputFilename(path.c_str()), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    IWMInputMediaProps* props = nullptr;
    ASSERT_EQ(writer->GetInputProps(0, &props), S_OK);
    std::vector<BYTE> pcm(sizeof(WAVEFORMATEX));
    WORD align = static_cast<WORD>(c.inChannels * c.inBits / 8);
    *reinterpret_cast<WAVEFORMATEX*>(pcm.data()) =
        WAVEFORMATEX{WAVE_FORMAT_PCM, static_cast<WORD>(c.inChannels), static_cast<DWORD>(c.inRate),
                     static_cast<DWORD>(c.inRate) * align, align, static_cast<WORD>(c.inBits), 0};
    WM_MEDIA_TYPE type = WaveType(pcm);
    ASSERT_EQ(props->SetMediaType(&type), S_OK);
    ASSERT_EQ(writer->SetInputProps(0, props), S_OK);
    props->Release();

    // One second of the test signal, 8-bit data made from it when asked.
    auto signal = TestSignal(c.inRate, c.inChannels, c.inRate);
    std::vector<BYTE> bytes(signal.size() * 2);
    std::memcpy(bytes.data(), signal.data(), bytes.size());
    if (c.inBits == 8) {
        bytes.clear();
        for (int16_t v : signal)
            bytes.push_back(static_cast<BYTE>((v >> 8) + 128));
    }
    ASSERT_EQ(WriteBytes(writer, bytes.data(), bytes.size(), static_cast<QWORD>(c.inRate) * align, 3000), S_OK);
    ASSERT_EQ(writer->EndWriting(), S_OK);
    writer->Release();
    profile->Release();

    // Against ffmpeg's own conversion of the same signal.
    std::string wav = dir / "source.wav";
    testing_support::WriteWav16(wav, c.inRate, c.inChannels, signal);
    std::string converted = dir / "converted.wav";
    ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -v error -y -i " + Quote(wav) + " -ar " + std::to_string(c.rate) + " -ac " +
                  std::to_string(c.channels) + " " + Quote(converted)),
              0);
    Pcm expected, decoded;
    ASSERT_TRUE(testing_support::ReadWav(converted, expected));
    ASSERT_TRUE(DecodeWithFfmpeg(dir / "out.wma", decoded));
    EXPECT_EQ(decoded.rate, c.rate);
    EXPECT_EQ(decoded.channels, c.channels);
    const long frameSize = testing_support::WmaFrameLength(c.rate);
    EXPECT_GE(Frames(decoded), c.rate + frameSize);
    EXPECT_LT(Frames(decoded), c.rate + 2 * frameSize);
    // 32 kbit/s for a two-tone mix is coarse: this is what ffmpeg's own
    // conversion and encoder reach; a wrong mix or rate gives 0 or less.
    EXPECT_GT(SnrDb(expected, decoded, 64), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, WmfWriterInput,
                         testing::Values(InputCase{"Stereo48000ToMono22050", 48000, 2, 16, 22050, 1, 32},
                                         InputCase{"Mono22050EightBitToStereo44100", 22050, 1, 8, 44100, 2, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sample stamped later than the end of the one before: the gap is
// silence in the file.
TEST(WmfWriter, GapBetweenSamplesBecomesSilence)
{
    TempDir dir;
    WriterFixture f;
    std::string file = dir / "out.wma";
    f.Open(file);
    auto half = TestSignal(44100, 2, 22050);
    ASSERT_EQ(WritePcm(f.writer, half, 44100, 2, half.size() * 2), S_OK);
    INSSBuffer* sample = nullptr;
    ASSERT_EQ(f.writer->AllocateSample(static_cast<DWORD>(half.size() * 2), &sample), S_OK);
    BYTE* buffer = nullptr;
    sample->GetBuffer(&buffer);
    std::memcpy(buffer, half.data(), half.size() * 2);
    ASSERT_EQ(f.writer->WriteSample(0, 10000000, 0, sample), S_OK);
    sample->Release();
    ASSERT_EQ(f.writer->EndWriting(), S_OK);
    Pcm decoded;
    ASSERT_TRUE(DecodeWithFfmpeg(file, decoded));
    EXPECT_GE(Frames(decoded), 66150 + 2048);
    EXPECT_LT(Frames(decoded), 66150 + 2 * 2048);
    // The middle half second is (nearly) silent; both halves are the signal.
    double energy = 0;
    for (long i = 24000 * 2; i < 42000 * 2; ++i)
        energy += std::abs(decoded.samples[static_cast<size_t>(i)]);
    EXPECT_LT(energy / (18000 * 2), 50.0);
    Pcm source{44100, 2, 16, half};
    EXPECT_GT(SnrDb(source, Slice(decoded, 0, 22050)), 20.0);
    EXPECT_GT(SnrDb(source, Slice(decoded, 44100, 22050)), 20.0);
}

// The file is created through the kernel's CREATE_ALWAYS: an existing file
// is replaced, a symbolic link is not followed.
TEST(WmfWriter, OutputReplacesFilesButNotSymbolicLinks)
{
    TempDir dir;
    WriterFixture f;
    ASSERT_EQ(f.writer->SetProfile(f.profile), S_OK);
    std::string target = dir / "target.txt";
    testing_support::WriteFile(target, std::string("keep me"));
    std::string link = dir / "link.wma";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto wide = Utf16(link);
    ASSERT_EQ(f.writer->SetOutputFilename(wide.c_str()), S_OK);
    EXPECT_EQ(f.writer->BeginWriting(), NS_E_FILE_OPEN_FAILED);
    EXPECT_EQ(testing_support::FileSize(target), 7);

    auto missingFolder = Utf16(dir / "none/out.wma");
    ASSERT_EQ(f.writer->SetOutputFilename(missingFolder.c_str()), S_OK);
    EXPECT_EQ(f.writer->BeginWriting(), NS_E_FILE_OPEN_FAILED);

    auto plain = Utf16(target);
    ASSERT_EQ(f.writer->SetOutputFilename(plain.c_str()), S_OK);
    ASSERT_EQ(f.writer->BeginWriting(), S_OK);
    ASSERT_EQ(WritePcm(f.writer, TestSignal(44100, 2, 10000), 44100, 2), S_OK);
    ASSERT_EQ(f.writer->EndWriting(), S_OK);
    EXPECT_NE(Probe(target).find("codec_name=wmav2"), std::string::npos);
}

// A full disk (here a file-size limit): a write fails with NS_E_FILE_WRITE,
// so does the end, and the writer stays usable for its calls.
TEST(WmfWriter, WriteFailureIsReported)
{
    TempDir dir;
    WriterFixture f;
    std::string file = dir / "out.wma";
    f.Open(file);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    HRESULT written = WritePcm(f.writer, TestSignal(44100, 2, 44100 * 4), 44100, 2);
    HRESULT flushed = f.writer->Flush();
    HRESULT ended = f.writer->EndWriting();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(written, NS_E_FILE_WRITE);
    EXPECT_EQ(flushed, NS_E_FILE_WRITE);
    EXPECT_EQ(ended, NS_E_FILE_WRITE);
    EXPECT_EQ(f.writer->EndWriting(), NS_E_INVALID_REQUEST);
}

// What the writer writes, the reader reads as ffmpeg does.
TEST(WmfWriter, ReaderDecodesWhatTheWriterWrote)
{
    TempDir dir;
    std::string file = dir / "out.wma";
    IWMProfile* profile = nullptr;
    ASSERT_EQ(BuildProfile(WmaFormat(22050, 1, 32000), &profile), S_OK);
    IWMWriter* writer = OpenWriter(profile, file, 22050, 1);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WritePcm(writer, TestSignal(22050, 1, 22050), 22050, 1), S_OK);
    ASSERT_EQ(writer->EndWriting(), S_OK);
    writer->Release();
    profile->Release();
    RecordingCallback callback;
    OutputType type;
    ASSERT_TRUE(DecodeWithReader(file, callback, type));
    Pcm ours = AsPcm(callback.Bytes(), 22050, 1), theirs;
    ASSERT_TRUE(DecodeWithFfmpeg(file, theirs));
    EXPECT_EQ(Frames(ours), Frames(theirs));
    EXPECT_GT(SnrDb(theirs, ours), 60.0);
}

} // namespace
