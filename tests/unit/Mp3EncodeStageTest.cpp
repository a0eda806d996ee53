/*
 * Checks that the MP3 encode stage fails to start when the encoder library is not in its directory
 * or the settings don't fit MP3, and that the failure text says why. Jobs from the helpers go
 * through RouteTable::LameConfigFor into a BE_CONFIG, which is given to RefusalText directly or to
 * a real stage through StartStage. The encoder directory and the failure text live in LibraryState
 * and outlast a test, so a test that runs a stage sets the directory first.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "api/RouteTable.h"
#include "com/Com.h"
#include "core/LibraryState.h"
#include "encode/Mp3EncodeStage.h"

using namespace sonomill;

namespace {

ConvertJob CbrJob(uint32_t rate = 44100, int32_t kbps = 128)
{
    ConvertJob job{};
    job.outputFormat.nSamplesPerSec = rate;
    job.bitrate = kbps;
    job.mp3Mode = 1;
    return job;
}

// Starts from CbrJob, so the job still carries its default 128 kbit/s; the VBR refusal texts in
// kRefusals name the two bounds instead, as in "VBR 96 to 256 kbit/s".
ConvertJob VbrJob(uint32_t rate, int32_t minimum, int32_t maximum)
{
    ConvertJob job = CbrJob(rate);
    job.vbrEnabled = 1;
    job.vbrMinBitrate = minimum;
    job.vbrMaxBitrate = maximum;
    job.vbrQuality = 4;
    return job;
}

int32_t StartStage(Mp3EncodeStage& stage, const BE_CONFIG& config, const std::string& destination)
{
    // 16-bit stereo PCM at the configured rate: a block is 2 channels x 2 bytes = 4 bytes, so
    // 44100 Hz gives 176400 bytes per second.
    WAVEFORMATEX pcm{1, 2, config.dwSampleRate, config.dwSampleRate * 4, 4, 16, 0};
    return stage.Run(&pcm, &config, 10240, DualString(""), DualString(destination.c_str()), 0, nullptr, 0);
}

TEST(Mp3EncodeStage, MissingLibraryFailsTheStartAndBalancesCom)
{
    testing_support::TempDir dir;
    LibraryState::EncoderDirectory().Assign(testing_support::Utf16(dir.path() + "/nowhere/").c_str());
    {
        // The inner scope ends the stage's life between the two depth checks: a failed Run must
        // leave COM balanced by itself, and the destructor must not uninitialise it once more.
        Mp3EncodeStage stage;
        EXPECT_LT(StartStage(stage, RouteTable::LameConfigFor(CbrJob()), dir / "out.mp3"), 0);
        EXPECT_EQ(CoInitializeDepth(), 0);
    }
    EXPECT_EQ(CoInitializeDepth(), 0);
    EXPECT_NE(LibraryState::FailureText().find("nowhere/lame_enc.so"), std::string::npos);
}

const char kAllRates[] = "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 and 48000 Hz";
const char kMpeg1Bitrates[] = "32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 and 320 kbit/s";

struct RefusalCase {
    const char* name;
    ConvertJob job;
    std::string text;
};

const RefusalCase kRefusals[] = {
    {"rate no MP3 has, bitrate of some", CbrJob(96000, 128),
     "the encoder refuses 96000 Hz at 128 kbit/s (error 2); at 128 kbit/s MP3 offers 16000, 22050, 24000, 32000, "
     "44100 and 48000 Hz"},
    {"rate and bitrate no MP3 has", CbrJob(96000, 7),
     std::string("the encoder refuses 96000 Hz at 7 kbit/s (error 2); MP3 offers ") + kAllRates +
         ", none of them at 7 kbit/s"},
    {"MPEG-1 rate, bitrate of none", CbrJob(44100, 7),
     std::string("the encoder refuses 44100 Hz at 7 kbit/s (error 2); at 44100 Hz MP3 offers ") + kMpeg1Bitrates},
    {"MPEG-2 rate, MPEG-1 bitrate", CbrJob(22050, 192),
     "the encoder refuses 22050 Hz at 192 kbit/s (error 2); at 22050 Hz MP3 offers 8, 16, 24, 32, 40, 48, 56, 64, "
     "80, 96, 112, 128, 144 and 160 kbit/s"},
    {"MPEG-2.5 rate above 64 kbit/s", CbrJob(8000, 128),
     "the encoder refuses 8000 Hz at 128 kbit/s (error 2); at 8000 Hz MP3 offers 8, 16, 24, 32, 40, 48, 56 and 64 "
     "kbit/s"},
    {"VBR at a rate no MP3 has", VbrJob(96000, 96, 256),
     std::string("the encoder refuses 96000 Hz at VBR 96 to 256 kbit/s (error 2); MP3 offers ") + kAllRates},
    {"VBR bound no MP3 has", VbrJob(44100, 100, 256),
     "the encoder refuses 44100 Hz at VBR 100 to 256 kbit/s (error 2); VBR bounds are MP3 bitrates: 8, 16, 24, 32, "
     "40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256 and 320 kbit/s"},
};

// The text for each kind of refusal, and that the encoder module refuses
// exactly those settings with the error the text names.
TEST(Mp3EncodeStage, RefusalsNameWhatMp3Offers)
{
    testing_support::TempDir dir;
    LibraryState::EncoderDirectory().Assign(testing_support::Utf16(SONOMILL_MODULE_DIR).c_str());
    for (const auto& c : kRefusals) {
        SCOPED_TRACE(c.name);
        BE_CONFIG config = RouteTable::LameConfigFor(c.job);
        EXPECT_EQ(Mp3EncodeStage::RefusalText(config, BE_ERR_INVALID_FORMAT_PARAMETERS), c.text);
        // The failure text is global; emptying it ensures that the text compared below comes from
        // this case's run.
        LibraryState::ClearFailure();
        Mp3EncodeStage stage;
        EXPECT_EQ(StartStage(stage, config, dir / "out.mp3"), -1);
        EXPECT_EQ(LibraryState::FailureText(), "MP3 encoder: " + c.text);
    }
}

TEST(Mp3EncodeStage, ARefusalOfOtherFieldsNamesOnlyTheSettings)
{
    BE_CONFIG config = RouteTable::LameConfigFor(CbrJob());
    // 44100 Hz at 128 kbit/s is a pair MP3 has, so RefusalText has no alternative to offer and
    // stops after the error number.
    config.nMode = 7;
    EXPECT_EQ(Mp3EncodeStage::RefusalText(config, BE_ERR_INVALID_FORMAT_PARAMETERS),
              "the encoder refuses 44100 Hz at 128 kbit/s (error 2)");
}

} // namespace
