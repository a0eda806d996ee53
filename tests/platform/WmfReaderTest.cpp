// The WMA reader against ffmpeg: what it decodes, how it times and reports
// it, and how it ends on files it cannot read.
#include "WmfTestSupport.h"

#include <fstream>

#include "acm/FfmpegLog.h"
#include "win32/Kernel.h"

namespace {

using namespace wmf_test;
using testing_support::DecodeWithFfmpeg;
using testing_support::SnrDb;

// One encoding to test. Rate is in Hz; codec, rate, channels and kbps all go to MakeWma, and all
// but kbps also form the test's name.
struct DecodeCase {
    const char* codec;
    int rate;
    int channels;
    int kbps;
};

class WmfReaderDecode : public testing::TestWithParam<DecodeCase> {};

// The longest WMA frame: 2048 samples.
constexpr long kFrame = 2048;

TEST_P(WmfReaderDecode, MatchesFfmpegAndTimesBySampleCount)
{
    const DecodeCase& param = GetParam();
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", param.codec, param.rate, param.channels, 1.5, param.kbps);

    // The callback lives on this test's stack, so the reader must have let go of it before the
    // test returns; the last check counts on that.
    RecordingCallback callback;
    OutputType type;
    ASSERT_TRUE(DecodeWithReader(file, callback, type));
    EXPECT_EQ(type.major, WMMEDIATYPE_Audio);
    EXPECT_EQ(type.subtype, WMMEDIASUBTYPE_PCM);
    EXPECT_EQ(type.formattype, WMFORMAT_WaveFormatEx);
    EXPECT_EQ(type.wave.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(type.wave.nSamplesPerSec, static_cast<DWORD>(param.rate));
    EXPECT_EQ(type.wave.nChannels, param.channels);
    EXPECT_EQ(type.wave.wBitsPerSample, 16);
    // Each channel takes two bytes at 16 bits, so a stereo frame is 4 bytes and a mono frame 2.
    EXPECT_EQ(type.wave.nBlockAlign, 2 * param.channels);

    Pcm reference;
    ASSERT_TRUE(DecodeWithFfmpeg(file, reference));
    Pcm ours = AsPcm(callback.Bytes(), param.rate, param.channels);
    // The two decoders may differ in how much they keep at the ends, so the count may be off by
    // one WMA frame but no more.
    EXPECT_NEAR(Frames(ours), Frames(reference), kFrame);
    // 60 dB allows an error of about a thousandth of the signal's amplitude, which leaves room for
    // rounding but not for a shifted or wrongly scaled output.
    EXPECT_GT(SnrDb(reference, ours), 60.0);

    // Times count the frames delivered before each sample; every sample
    // carries a few thousand frames.
    uint64_t frames = 0;
    auto samples = callback.Samples();
    // Without this the loop below would pass on an empty list without checking anything.
    ASSERT_FALSE(samples.empty());
    for (size_t i = 0; i < samples.size(); ++i) {
        const SampleEvent& sample = samples[i];
        EXPECT_EQ(sample.output, 0u);
        // A sample must hold whole frames, or the division below would drop bytes and every later
        // expected time would be wrong.
        EXPECT_EQ(sample.bytes % (2 * param.channels), 0u);
        uint64_t count = sample.bytes / (2 * param.channels);
        // Times are in 100 ns units, rounded down from the running frame count. At 44100 Hz with
        // 4096 frames a sample, the second sample starts at 4096 * 10000000 / 44100 = 928798.
        EXPECT_EQ(sample.time, frames * 10000000 / param.rate);
        // The end is worked out from the running total too, so each sample ends exactly where the
        // next begins and rounding never adds up. In the same example most durations are 928798,
        // but the sixth is 928799.
        EXPECT_EQ(sample.time + sample.duration, (frames + count) * 10000000 / param.rate);
        // The last sample carries whatever is left and may be short.
        if (i + 1 < samples.size()) {
            EXPECT_GE(count, 1000u);
        }
        frames += count;
    }
    // Opened, started, the end, in that order and nothing else.
    std::vector<WMT_STATUS> expected{WMT_OPENED, WMT_STARTED, WMT_EOF};
    EXPECT_EQ(callback.StatusList(), expected);
    EXPECT_EQ(callback.Statuses()[0].hr, S_OK);
    // Released without Close: the reader gave its reference back.
    EXPECT_EQ(callback.References(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, WmfReaderDecode,
                         testing::Values(DecodeCase{"wmav2", 44100, 2, 128}, DecodeCase{"wmav2", 22050, 1, 32},
                                         DecodeCase{"wmav2", 48000, 2, 96}, DecodeCase{"wmav1", 44100, 2, 128},
                                         DecodeCase{"wmav1", 32000, 1, 48}, DecodeCase{"wmav2", 16000, 1, 24}),
                         [](const auto& info) {
                             // Gives names such as wmav2_44100_2. The bit rate is left out, so two
                             // cases that differ only in kbps would get the same name, which
                             // GoogleTest does not accept.
                             return std::string(info.param.codec) + "_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels);
                         });

// A reader with its callback, released at the end of the test.
struct ReaderFixture {
    // As a member it is destroyed after the destructor's body has run, so it is still alive while
    // the reader is released.
    RecordingCallback callback;
    IWMReader* reader = nullptr;
    // A constructor cannot use ASSERT, which returns from the function, so a failure is only
    // recorded here and the destructor checks for null.
    explicit ReaderFixture(DWORD rights = 0) { EXPECT_EQ(WMCreateReader(nullptr, rights, &reader), S_OK); }
    ~ReaderFixture()
    {
        if (reader)
            reader->Release();
    }
};

// The probe's sequence: open, read output 0's type, close; the close is
// answered before Close returns, and the callback is given back.
TEST(WmfReader, ProbeSequenceReadsFormatAndClosesCompletely)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 22050, 1, 0.5, 32);
    ReaderFixture f(0xFFFFFFFF);
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    // One reference is the test's own, the other is held by the reader while the file is open.
    EXPECT_EQ(f.callback.References(), 2u);
    OutputType type = ReadOutputType(f.reader, 0);
    ASSERT_EQ(type.hr, S_OK);
    EXPECT_EQ(type.wave.nChannels, 1);
    EXPECT_EQ(type.wave.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.reader->Close(), S_OK);
    // Nothing waits between Close and this check, so it passes only if WMT_CLOSED was delivered
    // before Close returned.
    EXPECT_EQ(f.callback.Count(WMT_CLOSED), 1u);
    EXPECT_EQ(f.callback.References(), 1u);
    // After a complete close the reader is back to having no file, and a second Close is refused
    // like any other call that needs one.
    EXPECT_EQ(f.reader->Close(), NS_E_INVALID_REQUEST);
    DWORD outputs = 9;
    EXPECT_EQ(f.reader->GetOutputCount(&outputs), NS_E_INVALID_REQUEST);
    // Checked last, so that it also covers the two refused calls above.
    EXPECT_EQ(f.callback.CallsAfterClose(), 0);
}

TEST(WmfReader, MediaTypeCopyHonoursBufferSize)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 44100, 2, 0.3, 128);
    ReaderFixture f;
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    IWMOutputMediaProps* props = nullptr;
    ASSERT_EQ(f.reader->GetOutputProps(0, &props), S_OK);
    DWORD needed = 0;
    // A null buffer asks only for the size: the structure plus the format block that follows it.
    EXPECT_EQ(props->GetMediaType(nullptr, &needed), S_OK);
    EXPECT_EQ(needed, sizeof(WM_MEDIA_TYPE) + sizeof(WAVEFORMATEX));
    // A BYTE array has no alignment of its own, and the buffer is read as a WM_MEDIA_TYPE below.
    alignas(WM_MEDIA_TYPE) BYTE buffer[256];
    // One byte short is the largest size that must still fail; the call then reports the size it
    // needs in the same variable.
    DWORD size = needed - 1;
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer), &size), ASF_E_BUFFERTOOSMALL);
    EXPECT_EQ(size, needed);
    // Offers more than is needed, so the check below shows that size comes back as the bytes used
    // and not as the bytes offered.
    size = sizeof buffer;
    ASSERT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer), &size), S_OK);
    const auto* type = reinterpret_cast<const WM_MEDIA_TYPE*>(buffer);
    EXPECT_EQ(size, needed);
    // The format pointer must lead into the caller's own buffer, right behind the structure, so
    // the copy does not depend on the props object released below.
    EXPECT_EQ(type->pbFormat, buffer + sizeof(WM_MEDIA_TYPE));
    EXPECT_EQ(type->cbFormat, sizeof(WAVEFORMATEX));
    // Two channels of 16 bits make 4 bytes a frame.
    EXPECT_EQ(type->lSampleSize, 4u);
    EXPECT_TRUE(type->bFixedSizeSamples);
    EXPECT_EQ(type->pUnk, nullptr);
    props->Release();
    IWMOutputMediaProps* none = nullptr;
    // Output 0 is the only one, so index 1 is already out of range.
    EXPECT_EQ(f.reader->GetOutputProps(1, &none), E_INVALIDARG);
    DWORD outputs = 0;
    EXPECT_EQ(f.reader->GetOutputCount(&outputs), S_OK);
    EXPECT_EQ(outputs, 1u);
}

TEST(WmfReader, CallsOutOfOrderFail)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 22050, 1, 0.3, 32);
    IWMReader* none = nullptr;
    EXPECT_EQ(WMCreateReader(nullptr, 0, nullptr), E_POINTER);
    ReaderFixture f;
    // With no file open, each control call is refused for the reader's state, whatever its
    // arguments.
    EXPECT_EQ(f.reader->Start(0, 0, 1.0f, nullptr), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.reader->Stop(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.reader->Pause(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(f.reader->Close(), NS_E_INVALID_REQUEST);
    // A missing path or callback is refused as a bad argument, and neither failure may spoil the
    // reader: the same one opens the file properly just below.
    EXPECT_EQ(f.reader->Open(nullptr, &f.callback, nullptr), E_INVALIDARG);
    auto wide = Utf16(file);
    EXPECT_EQ(f.reader->Open(wide.c_str(), nullptr, nullptr), E_INVALIDARG);
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    // A second Open while a file is open must fail without keeping the new callback, so its count
    // stays at the test's own single reference.
    RecordingCallback other;
    EXPECT_EQ(f.reader->Open(wide.c_str(), &other, nullptr), NS_E_INVALID_REQUEST);
    EXPECT_EQ(other.References(), 1u);
    // The file is open now, so this error comes from the zero rate; before Open the same call
    // would give NS_E_INVALID_REQUEST.
    EXPECT_EQ(f.reader->Start(0, 0, 0.0f, nullptr), E_INVALIDARG);
    (void)none;
}

// Six channels come as two, mixed down as ffmpeg mixes them.
TEST(WmfReader, MoreThanTwoChannelsAreMixedDown)
{
    TempDir dir;
    std::string file = dir / "six.asf";
    // Every channel is the same tone at its own level, so a wrong mixing weight shows up as a
    // wrong level. PCM keeps codec loss and codec delay out of the comparison.
    ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=44100:"
                                   "duration=0.5 -af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.1*c0|c4=0.7*c0|"
                                   "c5=0.2*c0' -c:a pcm_s16le -f asf " + Quote(file)),
              0);
    std::string mixed = dir / "mixed.wav";
    // The reference is ffmpeg's own stereo mix of the same file.
    ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -v error -y -i " + Quote(file) + " -ac 2 " + Quote(mixed)), 0);
    Pcm reference;
    ASSERT_TRUE(testing_support::ReadWav(mixed, reference));
    RecordingCallback callback;
    OutputType type;
    ASSERT_TRUE(DecodeWithReader(file, callback, type));
    EXPECT_EQ(type.wave.nChannels, 2);
    Pcm ours = AsPcm(callback.Bytes(), 44100, 2);
    // With PCM there is no codec frame to round to, so the counts must agree exactly. A level
    // error of just 0.1 % would already bring the ratio below down to about 60 dB.
    EXPECT_EQ(Frames(ours), Frames(reference));
    EXPECT_GT(SnrDb(reference, ours), 60.0);
}

// A run from 0.5 s for 0.5 s delivers exactly those frames, timed from the
// start; a second Start decodes the file again from the beginning.
TEST(WmfReader, StartTimeAndDurationAndRestart)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 44100, 2, 1.5, 128);
    Pcm reference;
    ASSERT_TRUE(DecodeWithFfmpeg(file, reference));
    ReaderFixture f;
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    // Start and duration are in 100 ns units: 5000000 is 0.5 s, which at 44100 Hz is 22050 frames.
    ASSERT_EQ(f.reader->Start(5000000, 5000000, 1.0f, nullptr), S_OK);
    ASSERT_TRUE(f.callback.WaitFor(WMT_EOF));
    Pcm part = AsPcm(f.callback.Bytes(), 44100, 2);
    ASSERT_EQ(Frames(part), 22050);
    // The first sample carries its position in the file; times do not restart at zero for a
    // partial run.
    EXPECT_EQ(f.callback.Samples().front().time, 5000000u);
    Pcm expected = reference;
    // Samples are interleaved, so frame n begins at index 2 * n. This takes frames 22050 to 44099,
    // the second half of the first second.
    expected.samples.assign(reference.samples.begin() + 2 * 22050, reference.samples.begin() + 2 * 44100);
    EXPECT_GT(SnrDb(expected, part), 60.0);

    ASSERT_EQ(f.reader->Start(0, 0, 1.0f, nullptr), S_OK);
    // The first run's WMT_EOF is still recorded, so the wait has to ask for the second one; a
    // plain wait would return at once.
    ASSERT_TRUE(f.callback.WaitFor(WMT_EOF, 2));
    // The callback keeps the bytes of both runs, so the total is the 22050 frames of the first
    // plus the whole file.
    EXPECT_EQ(Frames(AsPcm(f.callback.Bytes(), 44100, 2)), 22050 + Frames(reference));
}

// Another PCM format for output 0: resampled and mixed down by the reader.
TEST(WmfReader, OutputPropsSelectAnotherPcmFormat)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 44100, 2, 1.0, 128);
    Pcm reference;
    ASSERT_TRUE(DecodeWithFfmpeg(file, reference));
    ReaderFixture f;
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    IWMOutputMediaProps* props = nullptr;
    ASSERT_EQ(f.reader->GetOutputProps(0, &props), S_OK);
    std::vector<BYTE> bytes(sizeof(WAVEFORMATEX));
    // The format is edited in place through this pointer and used again with the same type below,
    // so the vector must not be resized while either is in use.
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(bytes.data());
    *wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    WM_MEDIA_TYPE type = WaveType(bytes);
    type.subtype = WMMEDIASUBTYPE_PCM;
    // This only changes the props object; the reader takes up the format when SetOutputProps is
    // called.
    ASSERT_EQ(props->SetMediaType(&type), S_OK);
    EXPECT_EQ(f.reader->SetOutputProps(0, props), S_OK);
    *wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 3, 22050, 132300, 6, 16, 0};
    // Three channels make 6 bytes a frame and 6 * 22050 = 132300 bytes a second. The format is
    // consistent in itself, so the props object accepts it and the refusal comes from the reader.
    ASSERT_EQ(props->SetMediaType(&type), S_OK);
    EXPECT_EQ(f.reader->SetOutputProps(0, props), NS_E_INVALID_OUTPUT_FORMAT);
    props->Release();

    // Read after the refused format, to show that the mono one accepted before it is still in
    // force.
    OutputType now = ReadOutputType(f.reader, 0);
    EXPECT_EQ(now.wave.nChannels, 1);
    EXPECT_EQ(now.wave.nSamplesPerSec, 22050u);
    ASSERT_EQ(f.reader->Start(0, 0, 1.0f, nullptr), S_OK);
    ASSERT_TRUE(f.callback.WaitFor(WMT_EOF));
    Pcm ours = AsPcm(f.callback.Bytes(), 22050, 1);
    // Half the rate gives half the frames, and the tolerance of one WMA frame halves with it.
    EXPECT_NEAR(Frames(ours), Frames(reference) / 2, kFrame / 2);
    auto samples = f.callback.Samples();
    // Times count frames at the output rate, not the file's. The cast widens the count before the
    // multiplication, whose result does not fit in 32 bits.
    EXPECT_EQ(samples.back().time + samples.back().duration, static_cast<QWORD>(Frames(ours)) * 10000000 / 22050);
}

// Files the reader cannot read: WMT_OPENED reports the failure, the output
// calls give it again, Start is refused, and Close still answers.
struct BadFileCase {
    const char* name;
    // Builds the file when the test runs, inside that test's own folder; the table itself is set
    // up before any folder exists.
    std::function<std::string(const TempDir&)> make;
    // The result expected both in WMT_OPENED and from the output calls.
    HRESULT open;
};

class WmfReaderBadFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(WmfReaderBadFile, OpenReportsFailureAndCloseAnswers)
{
    TempDir dir;
    std::string file = GetParam().make(dir);
    ReaderFixture f;
    // True means only that the open was answered; whether it succeeded is in the status's hr,
    // checked below.
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    auto statuses = f.callback.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].hr, GetParam().open);
    OutputType type = ReadOutputType(f.reader, 0);
    EXPECT_EQ(type.hr, GetParam().open);
    EXPECT_EQ(f.reader->Start(0, 0, 1.0f, nullptr), NS_E_INVALID_REQUEST);
    // Close succeeds although the open failed, because the reader still holds the callback and has
    // to give it back.
    EXPECT_EQ(f.reader->Close(), S_OK);
    EXPECT_EQ(f.callback.Count(WMT_CLOSED), 1u);
    EXPECT_EQ(f.callback.References(), 1u);
}

std::string WriteBytes(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    testing_support::WriteFile(dir / name, bytes);
    return dir / name;
}

// Bytes that look random but are the same on every run, so a failure can be repeated.
std::vector<uint8_t> Noise(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t seed = 12345;
    for (auto& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. From 12345 the
        // first step gives 3554416254, and bits 16 to 23 of that make the first byte, 220. The
        // lowest bits are passed over because they repeat after a short period.
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

std::vector<uint8_t> Head(const std::string& path, size_t size)
{
    auto bytes = testing_support::ReadFile(path);
    // The minimum matters: resize alone would pad a shorter file with zeros up to the requested
    // size.
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, WmfReaderBadFile,
    testing::Values(
        BadFileCase{"Missing", [](const TempDir& dir) { return dir / "none.wma"; }, NS_E_FILE_NOT_FOUND},
        BadFileCase{"MissingFolder", [](const TempDir& dir) { return dir / "none/a.wma"; }, NS_E_FILE_NOT_FOUND},
        BadFileCase{"Directory", [](const TempDir& dir) { return dir.path(); }, NS_E_FILE_OPEN_FAILED},
        BadFileCase{"Empty", [](const TempDir& dir) { return WriteBytes(dir, "e.wma", {}); }, NS_E_INVALID_DATA},
        BadFileCase{"RandomBytes", [](const TempDir& dir) { return WriteBytes(dir, "r.wma", Noise(8192)); },
                    NS_E_INVALID_DATA},
        BadFileCase{"Wave", [](const TempDir& dir) {
                        // A valid WAV file under a .wma name: the content decides, not the
                        // extension.
                        testing_support::WriteWav16(dir / "w.wma", 8000, 1, testing_support::TestSignal(8000, 1, 800));
                        return dir / "w.wma";
                    }, NS_E_INVALID_DATA},
        BadFileCase{"HeaderCut", [](const TempDir& dir) {
                        // The cut file begins like a real one but stops inside the header, so a
                        // correct start alone must not be enough to open it.
                        std::string file = MakeWma(dir, "in.wma", "wmav2", 22050, 1, 0.5, 32);
                        return WriteBytes(dir, "cut.wma", Head(file, 200));
                    }, NS_E_INVALID_DATA}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that open but whose data is short or damaged: the run ends with
// WMT_EOF (after WMT_ERROR if it failed), whatever was decodable delivered.
TEST(WmfReader, DamagedDataEndsTheRun)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 44100, 2, 1.5, 128);
    auto whole = testing_support::ReadFile(file);
    Pcm reference;
    ASSERT_TRUE(DecodeWithFfmpeg(file, reference));

    // Keeps the first 40 % of the file: the header is whole, but the data ends early.
    std::string cut = WriteBytes(dir, "cut.wma", Head(file, whole.size() * 2 / 5));
    auto garbled = whole;
    auto noise = Noise(whole.size());
    // The first third stays intact, so the file still opens and has something to decode; the
    // length does not change either.
    for (size_t i = whole.size() / 3; i < whole.size(); ++i)
        garbled[i] = noise[i];
    std::string damaged = WriteBytes(dir, "garbled.wma", garbled);

    for (const std::string& path : {cut, damaged}) {
        SCOPED_TRACE(path);
        RecordingCallback callback;
        OutputType type;
        // FFmpeg's complaints are collected, not printed.
        testing::internal::CaptureStderr();
        // The result is kept and asserted only after the capture has ended, since an ASSERT
        // returning here would leave stderr captured for the tests that follow.
        bool decoded = DecodeWithReader(path, callback, type);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(decoded);
        if (path == damaged) {
            EXPECT_NE(acm::LastFfmpegMessage(), "");
        }
        // WMT_ERROR may or may not come before it, so only the last status is fixed.
        EXPECT_EQ(callback.StatusList().back(), WMT_EOF);
        long frames = Frames(AsPcm(callback.Bytes(), 44100, 2));
        EXPECT_GT(frames, 0);
        // Strictly fewer frames than the undamaged file: the lost part must not be made up for
        // with silence or noise.
        EXPECT_LT(frames, Frames(reference));
    }
}

// Tag attributes a tagger adds to the header: a cover picture (which
// libavformat shows as an attached-picture stream) is no output, and a
// header grown by a large tag keeps the play duration.
TEST(WmfReader, TaggedFilesKeepTheirAudioOutputAndDuration)
{
    if (testing_support::Run("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "mutagen not installed";
    TempDir dir;
    std::string plain = MakeWma(dir, "plain.wma", "wmav2", 44100, 2, 1.5, 128);
    // Each entry is a line of Python put into the script below. The picture states a length of
    // 4096 and carries 2 * 2048 bytes to match; the lyrics are 21000 characters, or 42000 bytes in
    // UTF-16.
    const char* attributes[] = {
        "f['WM/Picture'] = [ASFByteArrayAttribute(bytes([3]) + (4096).to_bytes(4, 'little') + "
        "'image/jpeg\\0'.encode('utf-16-le') + '\\0'.encode('utf-16-le') + bytes([0xFF, 0xD8]) * 2048)]",
        "f['WM/Lyrics'] = ['la ' * 7000]",
    };
    // Returns 0 if the file does not open or has no header interface, which the callers' checks
    // then catch. Outputs and type are left untouched in that case.
    auto durationOf = [](const std::string& path, DWORD* outputs, OutputType* type) {
        ReaderFixture f;
        IWMHeaderInfo* header = nullptr;
        QWORD duration = 0;
        if (OpenAndWait(f.reader, f.callback, path) &&
            f.reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)) == S_OK) {
            // Stream number 0 asks for an attribute of the file as a whole.
            WORD stream = 0;
            WMT_ATTR_DATATYPE kind = WMT_TYPE_BINARY;
            WORD length = sizeof duration;
            header->GetAttributeByName(&stream, g_wszWMDuration, &kind, reinterpret_cast<BYTE*>(&duration), &length);
            header->Release();
            f.reader->GetOutputCount(outputs);
            *type = ReadOutputType(f.reader, 0);
        }
        return duration;
    };
    DWORD outputs = 0;
    OutputType type;
    QWORD expected = durationOf(plain, &outputs, &type);
    ASSERT_GT(expected, 0u);
    for (const char* attribute : attributes) {
        SCOPED_TRACE(attribute);
        std::string file = dir / "tagged.wma";
        // Each round starts from a fresh copy of the plain file, so the tags do not pile up.
        testing_support::WriteFile(file, testing_support::ReadFile(plain));
        testing_support::WriteFile(dir / "tag.py", std::string("import sys\nfrom mutagen.asf import ASF, "
                                                               "ASFByteArrayAttribute\nf = ASF(sys.argv[1])\n") +
                                                       attribute + "\nf.save()\n");
        ASSERT_EQ(testing_support::Run("/usr/bin/python3 " + Quote(dir / "tag.py") + " " + Quote(file)), 0);
        // Makes sure that the tag was really written; otherwise the checks below would merely
        // compare the plain file with itself.
        ASSERT_GT(testing_support::FileSize(file), testing_support::FileSize(plain) + 4000);
        // Cleared so that the count from an earlier call cannot pass for this one.
        outputs = 0;
        EXPECT_EQ(durationOf(file, &outputs, &type), expected);
        EXPECT_EQ(outputs, 1u);
        EXPECT_EQ(type.major, WMMEDIATYPE_Audio);

        RecordingCallback callback;
        ASSERT_TRUE(DecodeWithReader(file, callback, type));
        Pcm reference;
        // The reference comes from the plain file, as tagging must leave the audio unchanged.
        ASSERT_TRUE(DecodeWithFfmpeg(plain, reference));
        EXPECT_EQ(Frames(AsPcm(callback.Bytes(), 44100, 2)), Frames(reference));
    }
}

// An ASF file without audio: output 0 is video, and a run ends at once.
TEST(WmfReader, VideoOnlyFileHasNoAudioOutput)
{
    TempDir dir;
    std::string file = dir / "v.asf";
    ASSERT_EQ(testing_support::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 "
                                   "-c:v wmv2 -f asf " + Quote(file)),
              0);
    ReaderFixture f(0xFFFFFFFF);
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    EXPECT_EQ(f.callback.Statuses()[0].hr, S_OK);
    OutputType type = ReadOutputType(f.reader, 0);
    ASSERT_EQ(type.hr, S_OK);
    EXPECT_EQ(type.major, WMMEDIATYPE_Video);
    // Start is accepted even though there is nothing to deliver; the run reports its end without a
    // single sample.
    ASSERT_EQ(f.reader->Start(0, 0, 1.0f, nullptr), S_OK);
    ASSERT_TRUE(f.callback.WaitFor(WMT_EOF));
    EXPECT_EQ(f.callback.SampleCount(), 0u);
}

// A stream whose codec no decoder knows: WMT_MISSING_CODEC names the class
// identifier of its format tag before WMT_OPENED; a run fails and ends.
TEST(WmfReader, UnknownCodecIsReportedMissing)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 44100, 2, 0.5, 128);
    auto bytes = testing_support::ReadFile(file);
    // The stream's WAVEFORMATEX: tag 0x161, 2 channels, 44100 Hz.
    const uint8_t pattern[] = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
    // Must hold before the two writes below, which go through the iterator.
    ASSERT_NE(at, bytes.end());
    // The tag is stored low byte first, so 0x34 0x12 reads as 0x1234. Only these two bytes change,
    // so every size and offset in the header stays right.
    at[0] = 0x34;
    at[1] = 0x12;
    std::string patched = WriteBytes(dir, "patched.wma", bytes);

    ReaderFixture f;
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, patched));
    auto statuses = f.callback.Statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].status, WMT_MISSING_CODEC);
    // The format tag fills the first field of the identifier; the rest is the fixed part shared by
    // all identifiers made from wave format tags.
    EXPECT_EQ(statuses[0].text, u"{00001234-0000-0010-8000-00AA00389B71}");
    // The text must also parse back, braces included, to the same identifier that
    // WaveFormatSubtype builds from the tag.
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(statuses[0].text.c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, WaveFormatSubtype(0x1234));
    EXPECT_EQ(statuses[1].status, WMT_OPENED);
    // A missing decoder does not make the open fail: the format can still be read, and only a run
    // reports the error.
    EXPECT_EQ(statuses[1].hr, S_OK);
    OutputType type = ReadOutputType(f.reader, 0);
    ASSERT_EQ(type.hr, S_OK);
    EXPECT_EQ(type.major, WMMEDIATYPE_Audio);
    EXPECT_EQ(type.wave.nChannels, 2);
    ASSERT_EQ(f.reader->Start(0, 0, 1.0f, nullptr), S_OK);
    ASSERT_TRUE(f.callback.WaitFor(WMT_EOF));
    std::vector<WMT_STATUS> expected{WMT_MISSING_CODEC, WMT_OPENED, WMT_ERROR, WMT_EOF};
    EXPECT_EQ(f.callback.StatusList(), expected);
    // Index 2 is the WMT_ERROR in the list above, which gives the reason before WMT_EOF ends the
    // run.
    EXPECT_EQ(f.callback.Statuses()[2].hr, NS_E_AUDIO_CODEC_NOT_INSTALLED);
    EXPECT_EQ(f.callback.SampleCount(), 0u);
}

} // namespace
