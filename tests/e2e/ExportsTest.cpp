// The exported calls and what a conversion does with the temporary file, the
// destination and the source, seen from a host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "../cli/CliTestSupport.h" // reading files with ffprobe
#include "TestSupport.h"
#include "sonomill.h"

namespace ts = testing_support;

namespace {

// The job keeps raw pointers into both strings, so they must be named variables that outlive the
// conversion; a temporary passed here would leave the job dangling. The format is 44.1 kHz stereo
// 16-bit, and tests that compare exact file sizes override rate and channels to match their
// source.
ConvertJob WavJob(const std::u16string& source, const std::u16string& destination)
{
    ConvertJob job{};
    job.sourcePath = source.c_str();
    job.destinationPath = destination.c_str();
    job.outputFormat.wFormatTag = SONOMILL_OUTPUT_WAV;
    job.outputFormat.nChannels = 2;
    job.outputFormat.nSamplesPerSec = 44100;
    job.outputFormat.wBitsPerSample = 16;
    return job;
}

// The Trash keeps a record under info for each trashed file, named after it with .trashinfo added;
// the record holds the path the file came from.
std::string TrashInfo(const ts::TempDir& dir, const std::string& name)
{
    auto bytes = ts::ReadFile(dir.path() + "/data/Trash/info/" + name + ".trashinfo");
    return std::string(bytes.begin(), bytes.end());
}

TEST(Exports, CallsWithoutAConversionDoNothing)
{
    EXPECT_EQ(GetFileStatus(), 0);
    // Pause toggles while a conversion runs. The second call checks that the first, made with
    // nothing to hold, did not flip a state that would make the next one answer differently.
    EXPECT_EQ(Pause(), 0);
    EXPECT_EQ(Pause(), 0);
    Cancel(1);
    EXPECT_EQ(GetFileStatus(), 0);
    // A null job is reported as a failure like any other, through the result code.
    EXPECT_EQ(ConvertFile(nullptr, nullptr), -1);
}

TEST(Exports, UnsupportedSourceFailsAndTouchesNothing)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "song.flac", std::string("fLaC not really"));
    ts::WriteFile(dir / "out.wav", std::string("old destination"));
    auto source = ts::Utf16(dir / "song.flac");
    auto destination = ts::Utf16(dir / "out.wav");
    ConvertJob job = WavJob(source, destination);
    // ConvertFile gets the job through a non-const pointer, so the test checks that the caller's
    // own destination pointer is still in it afterwards.
    const SonomillChar* hostPointer = job.destinationPath;

    EXPECT_EQ(ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str()), -1);
    EXPECT_EQ(job.destinationPath, hostPointer);
    // Both texts are 15 bytes long, so an unchanged size stands for an untouched file.
    EXPECT_EQ(ts::FileSize(dir / "out.wav"), 15);
    EXPECT_EQ(ts::FileSize(dir / "song.flac"), 15);
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    // An empty Trash means the failure came before a temporary file existed; one that comes later
    // leaves the partial output there, as with the broken WAV below.
    EXPECT_TRUE(dir.Trash().empty());
    EXPECT_STRNE(GetLastErrorText(), "");
}

// A source that is not there says so, whatever its name, rather than that
// it is of no kind; the reader of a named kind gives its own reason.
TEST(Exports, MissingSourceSaysItCannotBeOpened)
{
    ts::TempDir dir;
    // One name has an unknown extension and one has none, so no extension can pick a reader that
    // would report its own reason.
    for (const char* name : {"gone.bin", "gone"}) {
        SCOPED_TRACE(name);
        auto source = ts::Utf16(dir / name);
        auto destination = ts::Utf16(dir / "out.wav");
        ConvertJob job = WavJob(source, destination);
        EXPECT_EQ(ConvertFile(&job, ts::Utf16(ts::ModuleDir()).c_str()), -1);
        EXPECT_EQ(std::string(GetLastErrorText()), "cannot open " + dir / name);
        EXPECT_FALSE(ts::FileExists(dir / "out.wav"));
        EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    }
}

TEST(Exports, UnsupportedOutputKindFails)
{
    ts::TempDir dir;
    // The source is valid, so only the unknown format tag can make the conversion fail.
    ts::WriteWav16(dir / "in.wav", 8000, 1, ts::TestSignal(8000, 1, 800));
    auto source = ts::Utf16(dir / "in.wav");
    auto destination = ts::Utf16(dir / "out.xyz");
    ConvertJob job = WavJob(source, destination);
    job.outputFormat.wFormatTag = 99;
    EXPECT_EQ(ConvertFile(&job, nullptr), -1);
    EXPECT_FALSE(ts::FileExists(dir / "out.xyz"));
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

TEST(Exports, FailedOutputGoesToTheTrashFromTheDestinationDirectory)
{
    // A WAV source that cannot be read: the writer has created the temporary
    // file in the destination's directory, and the failure sends it to the Trash.
    ts::TempDir dir;
    std::filesystem::create_directories(dir / "out");
    // The length is given because the text holds zero bytes: without it the string would end after
    // "RIFF\x04", 5 bytes instead of 12. The RIFF size of 4 covers just the word WAVE, so the
    // header is recognisable but no format or data chunk follows.
    ts::WriteFile(dir / "broken.wav", std::string("RIFF\x04\x00\x00\x00WAVE", 12));
    ts::WriteFile(dir / "out/a.wav", std::string("keep me"));
    auto source = ts::Utf16(dir / "broken.wav");
    auto destination = ts::Utf16(dir / "out/a.wav");
    ConvertJob job = WavJob(source, destination);
    EXPECT_EQ(ConvertFile(&job, nullptr), -1);
    // The 7 bytes of "keep me" are still there: a failed conversion leaves an existing destination
    // as it was.
    EXPECT_EQ(ts::FileSize(dir / "out/a.wav"), 7);
    EXPECT_FALSE(ts::FileExists(dir / "out/__temp__.wav"));
    ASSERT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"}) << "the partial output was not trashed";
    // The recorded path includes out/, which shows the temporary file was made beside the
    // destination and not beside the source.
    EXPECT_NE(TrashInfo(dir, "__temp__.wav").find("out/__temp__.wav"), std::string::npos);
}

TEST(Exports, DestinationWithoutDirectoryUsesTheCurrentDirectory)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "in.wav", 8000, 1, ts::TestSignal(8000, 1, 8000));
    auto cwd = std::filesystem::current_path();
    // The current directory belongs to the whole process. It is put back before the result is
    // checked, so that a failed conversion cannot leave later tests in a directory that is about
    // to go.
    std::filesystem::current_path(dir.path());
    std::u16string source = ts::Utf16(dir / "in.wav");
    std::u16string destination = u"out.wav";
    ConvertJob job = WavJob(source, destination);
    job.outputFormat.nChannels = 1;
    job.outputFormat.nSamplesPerSec = 8000;
    int32_t result = ConvertFile(&job, nullptr);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(result, 0) << GetLastErrorText();
    // A 44-byte header, then 8000 mono frames of 2 bytes each, 16000 bytes. This holds only
    // because the job keeps the source's rate and channel count.
    EXPECT_EQ(ts::FileSize(dir / "out.wav"), 44 + 16000);
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
}

TEST(Exports, TheTemporaryPathIsRefusedAsSourceOrDestination)
{
    ts::TempDir dir;
    ts::WriteWav16(dir / "__temp__.wav", 8000, 1, ts::TestSignal(8000, 1, 800));
    ts::WriteWav16(dir / "in.wav", 8000, 1, ts::TestSignal(8000, 1, 800));
    long long size = ts::FileSize(dir / "__temp__.wav");
    {
        // Here the source is the very file the conversion would write its output to, so going on
        // would destroy the input.
        auto source = ts::Utf16(dir / "__temp__.wav");
        auto destination = ts::Utf16(dir / "out.wav");
        ConvertJob job = WavJob(source, destination);
        EXPECT_EQ(ConvertFile(&job, nullptr), -1);
    }
    {
        auto source = ts::Utf16(dir / "in.wav");
        // The extra "/./" names the same file by a different text, so comparing the path strings
        // as given would not catch it.
        auto destination = ts::Utf16(dir.path() + "/./__temp__.wav");
        ConvertJob job = WavJob(source, destination);
        EXPECT_EQ(ConvertFile(&job, nullptr), -1);
    }
    EXPECT_EQ(ts::FileSize(dir / "__temp__.wav"), size);
    EXPECT_FALSE(ts::FileExists(dir / "out.wav"));
}

TEST(Exports, ALinkAtTheTemporaryPathIsNotFollowed)
{
    ts::TempDir dir;
    ts::WriteFile(dir / "precious", std::string("do not overwrite"));
    // Opening the temporary path for writing through this link would overwrite the file it points
    // to.
    ASSERT_EQ(::symlink((dir / "precious").c_str(), (dir / "__temp__.wav").c_str()), 0);
    ts::WriteWav16(dir / "in.wav", 8000, 1, ts::TestSignal(8000, 1, 800));
    auto source = ts::Utf16(dir / "in.wav");
    auto destination = ts::Utf16(dir / "out.wav");
    ConvertJob job = WavJob(source, destination);
    job.outputFormat.nChannels = 1;
    job.outputFormat.nSamplesPerSec = 8000;
    EXPECT_EQ(ConvertFile(&job, nullptr), 0) << GetLastErrorText();
    // The linked file keeps its 16 bytes, while the output has its full size: 44 + 800 frames of 2
    // bytes.
    EXPECT_EQ(ts::FileSize(dir / "precious"), 16);
    EXPECT_EQ(ts::FileSize(dir / "out.wav"), 44 + 1600);
}

// One file for ffmpeg to encode; kbps is both the bitrate asked of it and the base of the
// tolerance in the test.
struct WmaSource {
    const char* codec;
    int rate;
    int channels;
    int kbps;
    double seconds;
};

class ExportsWmaInfo : public testing::TestWithParam<WmaSource> {};

// GetSourceInfo of a WMA file: the header's duration and bitrate, as ffprobe
// reads them from the same file, besides the format.
TEST_P(ExportsWmaInfo, DurationAndBitrateAsFfprobeReadsThem)
{
    const WmaSource& c = GetParam();
    ts::TempDir dir;
    ts::WriteWav16(dir / "in.wav", c.rate, c.channels,
                   ts::TestSignal(c.rate, c.channels, static_cast<int>(c.rate * c.seconds)));
    ASSERT_EQ(ts::Run("ffmpeg -nostdin -v error -y -i " + ts::Quote(dir / "in.wav") + " -c:a " + c.codec +
                      " -b:a " + std::to_string(c.kbps) + "k " + ts::Quote(dir / "in.wma")),
              0);
    SonomillSourceInfo info{};
    ASSERT_EQ(GetSourceInfo(ts::Utf16(dir / "in.wma").c_str(), &info), 0);
    EXPECT_EQ(info.sourceType, SONOMILL_SOURCE_WMA);
    EXPECT_EQ(info.channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(info.sampleRate, static_cast<uint32_t>(c.rate));
    double seconds = cli_test::DurationSeconds(dir / "in.wma");
    // Without this, an ffprobe reading of 0 would agree with a reported duration of 0.
    ASSERT_GT(seconds, 0.0);
    EXPECT_NEAR(static_cast<double>(info.durationMs), seconds * 1000, 50);
    EXPECT_EQ(std::to_string(info.bitrate), cli_test::Ffprobe(dir / "in.wma", "bit_rate"));
    // The bitrate is in bit/s and may differ from the requested one by 2 percent: for 128 kbit/s,
    // 128000 give or take 2560.
    EXPECT_NEAR(info.bitrate, c.kbps * 1000.0, c.kbps * 20.0);
}

INSTANTIATE_TEST_SUITE_P(Files, ExportsWmaInfo,
                         testing::Values(WmaSource{"wmav2", 44100, 2, 128, 3.3}, WmaSource{"wmav2", 32000, 1, 48, 1.2},
                                         WmaSource{"wmav1", 22050, 2, 64, 0.6}),
                         [](const auto& info) {
                             // Gives names such as wmav2_128k. Test names must be unique, so a new
                             // row needs its own pair of codec and bitrate.
                             return std::string(info.param.codec) + "_" + std::to_string(info.param.kbps) + "k";
                         });

TEST(Exports, OnlyTheExportsAreVisible)
{
    std::string symbols;
    // The pipeline's status is that of sort, so a failing nm shows up as a wrong list below rather
    // than here.
    ASSERT_EQ(ts::Run("nm -D --defined-only " + ts::Quote(ts::ModuleDir() + "../libsonomill.so") +
                          " | awk '{print $3}' | sort",
                      &symbols),
              0);
    // The comparison is exact and sorted: a new export must be added at its sorted place, and a
    // helper symbol that becomes visible fails the test.
    EXPECT_EQ(symbols, "Cancel\nConvertFile\nGetFileStatus\nGetLastErrorText\nGetSourceInfo\nGetWmaBitrates\nPause\n");
}

} // namespace
