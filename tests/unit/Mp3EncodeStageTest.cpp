#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "core/LibraryState.h"
#include "com/Com.h"
#include "encode/Mp3EncodeStage.h"

using namespace sonomill;

namespace {

uint32_t At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

ConvertJob CbrJob()
{
    ConvertJob job{};
    job.outputFormat.nSamplesPerSec = 44100;
    job.bitrate = 128;
    job.mp3Mode = 1;
    return job;
}

TEST(FillLameConfig, ConstantBitrateLayout)
{
    std::vector<uint8_t> record(kLameConfigBytes, 0xAA);
    FillLameConfig(CbrJob(), record.data());
    EXPECT_EQ(At(record, 0), 256u);
    EXPECT_EQ(At(record, 4), 1u);
    EXPECT_EQ(At(record, 8), 331u);
    EXPECT_EQ(At(record, 12), 44100u);
    EXPECT_EQ(At(record, 20), 1u);
    EXPECT_EQ(At(record, 24), 128u);
    EXPECT_EQ(At(record, 32), 1u);
    for (size_t i = 12; i < kLameConfigBytes; ++i) {
        bool set = (i >= 12 && i < 16) || (i >= 20 && i < 28) || (i >= 32 && i < 36);
        if (!set)
            EXPECT_EQ(record[i], 0) << "byte " << i;
    }
}

TEST(FillLameConfig, VariableBitrateLayout)
{
    ConvertJob job = CbrJob();
    job.vbrEnabled = 1;
    job.vbrMinBitrate = 96;
    job.vbrMaxBitrate = 256;
    job.vbrQuality = 4;
    std::vector<uint8_t> record(kLameConfigBytes, 0xAA);
    FillLameConfig(job, record.data());
    EXPECT_EQ(At(record, 24), 96u);
    EXPECT_EQ(At(record, 28), 256u);
    EXPECT_EQ(At(record, 64), 1u);
    EXPECT_EQ(At(record, 68), 1u);
    EXPECT_EQ(At(record, 72), 4u);
    EXPECT_EQ(At(record, 76), 0u);
    EXPECT_EQ(record[331], 0);
}

TEST(Mp3EncodeStage, MissingLibraryFailsTheStartAndBalancesCom)
{
    testing_support::TempDir dir;
    LibraryState::EncoderDirectory().Assign(testing_support::Utf16(dir.path() + "/nowhere/").c_str());
    std::vector<uint8_t> record(kLameConfigBytes);
    FillLameConfig(CbrJob(), record.data());
    {
        Mp3EncodeStage stage;
        WAVEFORMATEX pcm{1, 2, 44100, 176400, 4, 16, 0};
        EXPECT_LT(stage.Run(&pcm, record.data(), 10240, DualString(""), DualString((dir / "out.mp3").c_str()), 0,
                            nullptr, 0),
                  0);
        EXPECT_EQ(CoInitializeDepth(), 0);
    }
    EXPECT_EQ(CoInitializeDepth(), 0);
    EXPECT_NE(LibraryState::FailureText().find("nowhere/lame_enc.so"), std::string::npos);
}

} // namespace
