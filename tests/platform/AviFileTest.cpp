// The AVIFile calls on WAV files written by sox and ffmpeg, called the way the
// library's PCM stage and WAV probe call them: the format record must be the
// file's "fmt " chunk and the samples exactly the bytes the tool was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "TestSupport.h"
#include "avifile/AviFile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Quote;

// The numeric values index the byte-width table in RawAudio, so a new or moved kind needs the same
// change there.
enum class Sample { U8, S16, S24, F32 };

// Deterministic test audio of `frames` × `channels` samples. Float samples
// are multiples of 2^-23 inside [-0.5, 0.5), which sox carries through its
// 32-bit integer pipeline without a change.
Bytes RawAudio(Sample kind, int channels, int frames)
{
    // S24 has the value 2 and so takes 3 bytes a sample: 1001 mono samples make 3003 bytes.
    static const int kBytes[] = {1, 2, 3, 4}; // per sample, in the order of Sample
    size_t count = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    Bytes out;
    out.reserve(count * static_cast<size_t>(kBytes[static_cast<int>(kind)]));
    uint32_t seed = 12345;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so equal arguments give
        // equal bytes. BrokenFilesFailToOpen relies on that when it generates the same audio
        // twice.
        seed = seed * 1664525u + 1013904223u;
        if (kind == Sample::F32) {
            // The shift leaves 23 bits, 0 to 2^23 - 1. Taking off 2^22 centres them on zero, and
            // the division scales them: 0 becomes -0.5 and 2^22 becomes 0. Integers this small
            // convert to float exactly, so nothing is rounded.
            float value = static_cast<float>(static_cast<int32_t>(seed >> 9) - (1 << 22)) / static_cast<float>(1 << 23);
            uint8_t bytes[4];
            std::memcpy(bytes, &value, 4);
            out.insert(out.end(), bytes, bytes + 4);
        } else {
            // Writes the low byte first, as WAV stores integers, starting at bit 8 because the
            // lowest bits of such a generator repeat soonest. S24 takes bits 8-15, 16-23 and
            // 24-31.
            for (int b = 0; b < kBytes[static_cast<int>(kind)]; ++b)
                out.push_back(static_cast<uint8_t>(seed >> (8 + 8 * b)));
        }
    }
    return out;
}

// Looks for the four characters anywhere in the file without walking the chunks, so a match inside
// sample data would count as well. The id must have at least four characters.
bool Contains(const Bytes& file, const char* id)
{
    return std::search(file.begin(), file.end(), id, id + 4) != file.end();
}

struct ToolCase {
    // Also becomes the gtest case name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Sample sample;
    int channels;
    int rate;
    int frames;
    // Shell command; RAW and WAV stand for the input and output paths.
    const char* command;
    // The tag, bits and record size are what the format record must report, not inputs to the
    // tool. The record size is 18 for a plain WAVEFORMATEX and 40 for the extensible form, which
    // adds 22 bytes.
    WORD tag;
    WORD bits;
    size_t recordSize;
    std::vector<const char*> chunks; // chunks the file must hold, so that the case tests what it says
};

std::vector<ToolCase> ToolCases()
{
    // The raw format named in a command must agree with the sample kind, channels and rate beside
    // it, since the test generates the input from those fields. Odd data lengths, such as 1001 × 3
    // = 3003 bytes, bring in the RIFF pad byte. In the pipe cases the tool cannot seek back to
    // fill in final sizes, yet the exact frame count is still expected.
    return {
        {"sox_u8_mono", Sample::U8, 1, 8000, 3001, "sox -r 8000 -e unsigned -b 8 -c 1 -t raw RAW WAV",
         WAVE_FORMAT_PCM, 8, 18, {}},
        {"sox_s16_stereo", Sample::S16, 2, 44100, 2000, "sox -r 44100 -e signed -b 16 -c 2 -t raw RAW WAV",
         WAVE_FORMAT_PCM, 16, 18, {}},
        {"sox_s24_stereo_extensible", Sample::S24, 2, 48000, 1500, "sox -r 48000 -e signed -b 24 -c 2 -t raw RAW WAV",
         WAVE_FORMAT_EXTENSIBLE, 24, 40, {"fact"}},
        {"sox_s24_mono_odd_data", Sample::S24, 1, 8000, 1001, "sox -r 8000 -e signed -b 24 -c 1 -t raw RAW WAV",
         WAVE_FORMAT_EXTENSIBLE, 24, 40, {"fact"}},
        {"sox_f32_mono", Sample::F32, 1, 22050, 1200,
         "sox -r 22050 -e floating-point -b 32 -c 1 -t raw RAW WAV", WAVE_FORMAT_IEEE_FLOAT, 32, 18, {"fact"}},
        {"sox_to_a_pipe", Sample::S16, 2, 8000, 1000,
         "sox -V1 -t raw -r 8000 -e signed -b 16 -c 2 - -t wav - < RAW | cat > WAV", WAVE_FORMAT_PCM, 16, 18, {}},
        {"ffmpeg_s16_stereo_list", Sample::S16, 2, 44100, 2000,
         "ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i RAW -c:a pcm_s16le -metadata title=odd -metadata "
         "artist=abcd WAV",
         WAVE_FORMAT_PCM, 16, 18, {"LIST"}},
        {"ffmpeg_s16_peak_after_data", Sample::S16, 1, 8000, 1500,
         "ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i RAW -c:a pcm_s16le -write_peak on WAV", WAVE_FORMAT_PCM,
         16, 18, {"LIST", "levl"}},
        {"ffmpeg_s24_stereo", Sample::S24, 2, 96000, 1000,
         "ffmpeg -v error -y -f s24le -ar 96000 -ac 2 -i RAW -c:a pcm_s24le WAV", WAVE_FORMAT_EXTENSIBLE, 24, 40,
         {"LIST"}},
        {"ffmpeg_f32_mono", Sample::F32, 1, 32000, 1000,
         "ffmpeg -v error -y -f f32le -ar 32000 -ac 1 -i RAW -c:a pcm_f32le WAV", WAVE_FORMAT_EXTENSIBLE, 32, 40,
         {"fact", "LIST"}},
        {"ffmpeg_5_1_bext_list", Sample::S16, 6, 48000, 700,
         "ffmpeg -v error -y -f s16le -ar 48000 -ac 6 -channel_layout 5.1 -i RAW -c:a pcm_s16le -write_bext 1 "
         "-rf64 never -metadata title=t -metadata comment=c WAV",
         WAVE_FORMAT_EXTENSIBLE, 16, 40, {"bext", "LIST"}},
        {"ffmpeg_streaming", Sample::S16, 2, 8000, 1000,
         "ffmpeg -v error -y -f s16le -ar 8000 -ac 2 -i RAW -c:a pcm_s16le -f wav pipe:1 | cat > WAV",
         WAVE_FORMAT_PCM, 16, 18, {"LIST"}},
    };
}

// Fills in the quoted paths. The search is case-sensitive, so the lower-case "raw" and "wav" of
// tool options stay as they are.
std::string Substitute(std::string text, const std::string& raw, const std::string& wav)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"RAW", Quote(raw)}, {"WAV", Quote(wav)}}) {
        // The search goes on behind the inserted path, so a path that itself contains the key is
        // not replaced again and cannot loop forever.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// Holds the first failing status and whatever was read before it. A length of -1 means that the
// calls never got as far as asking for it.
struct Read {
    HRESULT status = AVIERR_OK;
    Bytes format;
    Bytes data;
    LONG length = -1;
};

// The PCM stage's calls: init, open for reading, the audio stream, the
// format (size first), then `chunk` samples a read until a read gives no
// bytes; release stream and file, exit.
Read ReadLikeThePcmStage(const std::string& path, bool wide, LONG chunk)
{
    Read result;
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    result.status = wide ? AVIFileOpenW(&file, testing_support::Utf16(path).c_str(), OF_READ | OF_SHARE_DENY_READ,
                                        nullptr)
                         : AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_READ, nullptr);
    // Each step runs only if the one before succeeded, while the releases and the exit below run
    // in either case. A failed open therefore still leaves the init count balanced.
    if (result.status >= 0)
        result.status = AVIFileGetStream(file, &stream, streamtypeAUDIO, 0);
    LONG size = 0;
    if (result.status >= 0)
        result.status = AVIStreamReadFormat(stream, 0, nullptr, &size);
    if (result.status >= 0) {
        // At least 18 bytes are set aside because the record is read as a WAVEFORMATEX below, even
        // if the reported size were smaller.
        result.format.assign(static_cast<size_t>(std::max<LONG>(size, 18)), 0);
        result.status = AVIStreamReadFormat(stream, 0, result.format.data(), &size);
    }
    if (result.status >= 0) {
        result.length = AVIStreamLength(stream);
        WORD align = reinterpret_cast<const WAVEFORMATEX*>(result.format.data())->nBlockAlign;
        // Sized for a full read: 1103 samples of 16-bit stereo need 1103 × 4 = 4412 bytes.
        Bytes buffer(static_cast<size_t>(chunk) * align);
        LONG next = 0;
        for (;;) {
            // The counts start at -1 so that a byte count the call leaves unset is not taken for
            // the 0 that ends the loop.
            LONG bytes = -1;
            LONG samples = -1;
            HRESULT status = AVIStreamRead(stream, next, chunk, buffer.data(), static_cast<LONG>(buffer.size()),
                                           &bytes, &samples);
            if (status < 0) {
                result.status = status;
                break;
            }
            // Whole blocks, but for a coded format's short last one.
            EXPECT_LE(bytes, samples * align);
            // With 4-byte blocks, 10 samples may come with 37 to 40 bytes. The final empty read
            // passes too, as 0 is greater than -4.
            EXPECT_GT(bytes, (samples - 1) * align);
            // The loop ends on an empty read and not on the reported length, so the length and the
            // data can be checked independently.
            if (bytes == 0)
                break;
            result.data.insert(result.data.end(), buffer.begin(), buffer.begin() + bytes);
            // Positions count samples, not bytes. With 3001 frames and a chunk of 1103 the reads
            // give 1103, 1103, 795 and then 0.
            next += samples;
        }
    }
    // The stream goes first because it holds a reference to its file. Released in the other order,
    // the file would report 1 instead of 0.
    if (stream) {
        EXPECT_EQ(AVIStreamRelease(stream), 0u);
    }
    if (file) {
        EXPECT_EQ(AVIFileRelease(file), 0u);
    }
    AVIFileExit();
    return result;
}

// Carries no state of its own; TEST_P needs a fixture class that supplies the parameter.
class ToolFile : public ::testing::TestWithParam<ToolCase> {};

// Generates the audio, lets the tool wrap it in a WAV file, and compares what the AVIFile calls
// return with the raw file bytes and with the generated audio.
TEST_P(ToolFile, ReadsAsTheFileHoldsIt)
{
    const ToolCase& c = GetParam();
    testing_support::TempDir dir;
    std::string raw = dir / "in.raw";
    std::string wav = dir / "out.wav";
    Bytes audio = RawAudio(c.sample, c.channels, c.frames);
    testing_support::WriteFile(raw, audio);
    // An assertion, because without the tool's output the checks below would have nothing to
    // compare.
    ASSERT_EQ(testing_support::Run(Substitute(c.command, raw, wav)), 0) << c.command;
    Bytes file = testing_support::ReadFile(wav);
    for (const char* id : c.chunks)
        ASSERT_TRUE(Contains(file, id)) << "the tool wrote no " << id << " chunk";

    // A chunk of 1103 splits the longer cases unevenly, for example 2000 frames into 1103 and 897,
    // while the cases of 1000 frames or fewer fit in one read.
    Read read = ReadLikeThePcmStage(wav, true, 1103);
    ASSERT_EQ(read.status, AVIERR_OK);
    EXPECT_EQ(AVIFileInitCount(), 0);

    // The record is the "fmt " chunk the tool wrote right after the RIFF header.
    ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "fmt ");
    // Takes the low two bytes of the little-endian 32-bit size, which is enough for format
    // records: 0x28 0x00 gives 40.
    size_t chunkSize = file[16] | (file[17] << 8);
    ASSERT_EQ(read.format.size(), c.recordSize);
    // The chunk body starts at 20: 12 bytes of RIFF header, 4 of chunk id and 4 of chunk size.
    Bytes stored(file.begin() + 20, file.begin() + 20 + static_cast<long>(chunkSize));
    // A 16-byte PCM chunk has no cbSize field, but the call returns the full 18-byte record. The
    // expected bytes therefore get a cbSize of zero.
    if (chunkSize == 16)
        stored.insert(stored.end(), {0, 0});
    EXPECT_EQ(read.format, stored);

    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(read.format.data());
    // Multiplies before dividing: two channels of 24 bits give 48 / 8 = 6 bytes a block, and at
    // 48000 Hz 288000 bytes a second.
    WORD align = static_cast<WORD>(c.channels * c.bits / 8);
    EXPECT_EQ(format->wFormatTag, c.tag);
    EXPECT_EQ(format->nChannels, c.channels);
    EXPECT_EQ(format->nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(format->nAvgBytesPerSec, static_cast<DWORD>(c.rate) * align);
    EXPECT_EQ(format->nBlockAlign, align);
    EXPECT_EQ(format->wBitsPerSample, c.bits);
    // cbSize counts the bytes after the 18-byte base, so an extensible record has 22 and totals
    // 40.
    EXPECT_EQ(sizeof(WAVEFORMATEX) + format->cbSize, c.recordSize);

    // Exactly the samples given to the tool, every one of them.
    EXPECT_EQ(read.length, c.frames);
    // Catches a pad byte taken for audio: 3003 bytes of samples must not come back as 3004.
    ASSERT_EQ(read.data.size(), audio.size());
    EXPECT_TRUE(read.data == audio);
}

// The third argument names each case after its tool and format instead of its index, which makes a
// single case easy to filter.
INSTANTIATE_TEST_SUITE_P(Tools, ToolFile, ::testing::ValuesIn(ToolCases()),
                         [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// A 16-bit stereo file of `frames` frames made by sox, and its data bytes.
Bytes MakeSoxFile(const testing_support::TempDir& dir, const std::string& wav, int frames)
{
    // Overwrites in.raw in the directory on each call, so a caller that needs that file afterwards
    // must expect this audio in it.
    Bytes audio = RawAudio(Sample::S16, 2, frames);
    testing_support::WriteFile(dir / "in.raw", audio);
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so a failing tool is recorded here and the caller goes on.
    EXPECT_EQ(testing_support::Run("sox -r 44100 -e signed -b 16 -c 2 -t raw " + Quote(dir / "in.raw") + " " +
                                   Quote(wav)),
              0);
    return audio;
}

TEST(AviFile, PiecesOfAnySizeJoinUpToTheData)
{
    testing_support::TempDir dir;
    Bytes audio = MakeSoxFile(dir, dir / "a.wav", 5000);
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    // OF_READ is zero, so a mode holding only a share flag still opens for reading.
    ASSERT_EQ(AVIFileOpenW(&file, testing_support::Utf16(dir / "a.wav").c_str(), OF_SHARE_DENY_NONE, nullptr),
              AVIERR_OK);
    // Stream type 0 asks for no particular type and must find the audio stream.
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamStart(stream), 0);
    EXPECT_EQ(AVIStreamLength(stream), 5000);
    // Sample counts, and buffers that hold fewer samples than asked for or
    // no whole number of them.
    struct Piece {
        LONG samples;
        LONG bufferBytes;
    };
    // A buffer of 203 bytes holds 50 whole samples of 4 bytes, so a read of 100 must stop at 200
    // bytes. One of 4097 holds at most 1024 samples. The last is larger than the 20000 bytes of
    // data, so it cannot be what limits a read.
    static const Piece kPieces[] = {{1, 4}, {3, 12}, {1000, 4000}, {4096, 16384}, {100, 203},
                                    {AVISTREAMREAD_CONVENIENT, 4097}, {AVISTREAMREAD_CONVENIENT, 1 << 20}};
    for (const auto& piece : kPieces) {
        SCOPED_TRACE(testing::Message() << piece.samples << " samples into " << piece.bufferBytes << " bytes");
        Bytes joined;
        // The eight extra bytes are a guard area that the call is not told about; the fill value
        // shows afterwards whether a read ran over.
        Bytes buffer(static_cast<size_t>(piece.bufferBytes) + 8, 0x5A);
        LONG next = 0;
        LONG bytes = 0;
        LONG samples = 0;
        // The read at the end must succeed with zero bytes, which is what ends the loop.
        do {
            ASSERT_EQ(AVIStreamRead(stream, next, piece.samples, buffer.data(), piece.bufferBytes, &bytes, &samples),
                      AVIERR_OK);
            ASSERT_EQ(bytes, samples * 4);
            ASSERT_LE(bytes, piece.bufferBytes);
            joined.insert(joined.end(), buffer.begin(), buffer.begin() + bytes);
            next += samples;
        } while (bytes > 0);
        EXPECT_TRUE(joined == audio);
        // Checked once after the loop, which covers all reads made with this piece size.
        EXPECT_EQ(Bytes(buffer.end() - 8, buffer.end()), Bytes(8, 0x5A)) << "wrote past the buffer";
    }
    EXPECT_EQ(AVIStreamRelease(stream), 0u);
    EXPECT_EQ(AVIFileRelease(file), 0u);
}

TEST(AviFile, InitAndExitNestAsTheConverterAndTheStageUseThem)
{
    testing_support::TempDir dir;
    MakeSoxFile(dir, dir / "a.wav", 100);
    EXPECT_EQ(AVIFileInitCount(), 0);
    AVIFileInit(); // the converter's
    EXPECT_EQ(AVIFileInitCount(), 1);
    // The inner call pairs its own init and exit, so it must bring the count back to the
    // converter's 1, not to 0.
    EXPECT_EQ(ReadLikeThePcmStage(dir / "a.wav", false, 10).status, AVIERR_OK);
    EXPECT_EQ(AVIFileInitCount(), 1);
    AVIFileExit();
    EXPECT_EQ(AVIFileInitCount(), 0);
    AVIFileExit(); // one too many changes nothing
    EXPECT_EQ(AVIFileInitCount(), 0);
}

TEST(AviFile, TheStreamKeepsItsFileOpen)
{
    testing_support::TempDir dir;
    Bytes audio = MakeSoxFile(dir, dir / "a.wav", 100);
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, (dir / "a.wav").c_str(), OF_READ | OF_SHARE_DENY_READ, nullptr), AVIERR_OK);
    PAVISTREAM first = nullptr;
    PAVISTREAM second = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &first, streamtypeAUDIO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &second, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(AVIFileAddRef(file), 4u); // the opener, two streams, this one
    EXPECT_EQ(AVIFileRelease(file), 3u);
    // This gives up the opener's reference; the 2 that remain belong to the two streams.
    EXPECT_EQ(AVIFileRelease(file), 2u);
    // Both streams came from the same request, yet the first drops to 0 while the second stays
    // usable: each has its own count.
    EXPECT_EQ(AVIStreamRelease(first), 0u);
    EXPECT_EQ(AVIStreamAddRef(second), 2u);
    EXPECT_EQ(AVIStreamRelease(second), 1u);

    // Only the stream holds the file now, and it still reads.
    Bytes buffer(400);
    LONG bytes = 0;
    // 100 samples of 4 bytes fill the buffer exactly, and the sample count may be left out while
    // the byte count is asked for.
    ASSERT_EQ(AVIStreamRead(second, 0, 100, buffer.data(), 400, &bytes, nullptr), AVIERR_OK);
    EXPECT_EQ(bytes, 400);
    EXPECT_TRUE(buffer == audio);
    EXPECT_EQ(AVIStreamRelease(second), 0u);
}

TEST(AviFile, TheProbeAndTheStageMayHoldOneFileAtOnce)
{
    // Non-ASCII names reach the file through both path forms.
    testing_support::TempDir dir;
    // The name holds a two-byte and a three-byte UTF-8 character. The narrow open gets these bytes
    // directly, the wide one gets them as UTF-16.
    std::string path = dir / "caf\xC3\xA9 \xE2\x99\xAA.wav";
    Bytes audio = MakeSoxFile(dir, path, 300);
    PAVIFILE stage = nullptr;
    PAVIFILE probe = nullptr;
    ASSERT_EQ(AVIFileOpenA(&stage, path.c_str(), OF_READ | OF_SHARE_DENY_READ, nullptr), AVIERR_OK);
    // The first open asked to deny other readers, and this one must succeed all the same.
    ASSERT_EQ(AVIFileOpenW(&probe, testing_support::Utf16(path).c_str(), OF_SHARE_DENY_NONE, nullptr), AVIERR_OK);
    // The two opens have separate counts, so closing the probe's leaves the stage's file usable
    // below.
    EXPECT_EQ(AVIFileRelease(probe), 0u);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(stage, &stream, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(stream), 300);
    AVIStreamRelease(stream);
    AVIFileRelease(stage);
}

TEST(AviFile, CallsRefuseWhatTheyCannotDo)
{
    testing_support::TempDir dir;
    Bytes audio = MakeSoxFile(dir, dir / "a.wav", 100);
    auto wide = testing_support::Utf16(dir / "a.wav");
    PAVIFILE file = reinterpret_cast<PAVIFILE>(&dir); // must be overwritten
    // These modes ask for write access. Each must be refused before the file is touched, since the
    // same file is opened and read further down.
    for (UINT mode : {OF_WRITE, OF_READWRITE, OF_CREATE | OF_WRITE}) {
        EXPECT_EQ(AVIFileOpenW(&file, wide.c_str(), mode, nullptr), AVIERR_UNSUPPORTED);
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(AVIFileOpenA(&file, (dir / "none.wav").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenW(nullptr, wide.c_str(), OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIFileOpenW(&file, nullptr, OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIFileRelease(nullptr), 0u);
    EXPECT_EQ(AVIStreamRelease(nullptr), 0u);

    ASSERT_EQ(AVIFileOpenW(&file, wide.c_str(), OF_READ, nullptr), AVIERR_OK);
    // A stale pointer again, which a failed lookup must replace with null.
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(&dir);
    EXPECT_EQ(AVIFileGetStream(file, &stream, MakeFourCC('v', 'i', 'd', 's'), 0), AVIERR_NODATA);
    EXPECT_EQ(stream, nullptr);
    // The index counts from 0 and the file has one audio stream, so 1 is already out of range.
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(nullptr, &stream, streamtypeAUDIO, 0), AVIERR_BADHANDLE);
    EXPECT_EQ(AVIFileGetStream(file, nullptr, streamtypeAUDIO, 0), AVIERR_BADPARAM);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), AVIERR_OK);

    // A format buffer too small gets what fits and no byte more.
    uint8_t format[24];
    std::memset(format, 0xCC, sizeof format);
    // The size goes in as the buffer's capacity and comes back as the bytes written. Byte 10 is
    // the first that must keep its fill.
    LONG size = 10;
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, format, &size), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(format[0], 1); // PCM
    EXPECT_EQ(format[10], 0xCC);
    size = -1;
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, format, &size), AVIERR_BADSIZE);
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, format, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamReadFormat(nullptr, 0, nullptr, &size), AVIERR_BADHANDLE);
    size = sizeof format;
    // The position has no effect on the format: 5 gives the same 18-byte record as 0.
    EXPECT_EQ(AVIStreamReadFormat(stream, 5, format, &size), AVIERR_OK);
    EXPECT_EQ(size, 18);
    EXPECT_EQ(format[18], 0xCC);

    uint8_t buffer[16];
    LONG bytes = -1;
    LONG samples = -1;
    EXPECT_EQ(AVIStreamRead(stream, -1, 1, buffer, 16, &bytes, &samples), AVIERR_BADPARAM);
    // A negative count is refused unless it is AVISTREAMREAD_CONVENIENT.
    EXPECT_EQ(AVIStreamRead(stream, 0, -2, buffer, 16, &bytes, &samples), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamRead(stream, 0, 1, buffer, -4, &bytes, &samples), AVIERR_BADSIZE);
    // Three bytes cannot hold one 4-byte sample, which is an error. A buffer with room for at
    // least one sample gives a shorter read instead.
    EXPECT_EQ(AVIStreamRead(stream, 0, 1, buffer, 3, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(AVIStreamRead(nullptr, 0, 1, buffer, 16, &bytes, &samples), AVIERR_BADHANDLE);
    // At and past the end: nothing, and success.
    EXPECT_EQ(AVIStreamRead(stream, 100, 4, buffer, 16, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(bytes, 0);
    // The position times 4 bytes is 2^32, which does not fit in 32 bits, so it must not wrap round
    // to the start of the data. The 3-byte buffer is no error here because there is nothing to
    // copy.
    EXPECT_EQ(AVIStreamRead(stream, 1 << 30, 4, buffer, 3, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(AVIStreamRead(stream, 5, 0, buffer, 0, &bytes, &samples), AVIERR_OK);
    // Without a buffer: the size a read would need.
    EXPECT_EQ(AVIStreamRead(stream, 90, 50, nullptr, 0, &bytes, &samples), AVIERR_OK);
    // The request for 50 is cut to the 10 samples left after position 90, at 4 bytes each.
    EXPECT_EQ(bytes, 40);
    EXPECT_EQ(samples, 10);
    EXPECT_EQ(AVIStreamRead(stream, 0, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, 100);
    // The counts are optional.
    EXPECT_EQ(AVIStreamRead(stream, 2, 4, buffer, 16, nullptr, nullptr), AVIERR_OK);
    // Sample 2 starts at byte 2 × 4 = 8, and four samples end at byte 24.
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(audio.begin() + 8, audio.begin() + 24));

    EXPECT_EQ(AVIStreamLength(nullptr), -1);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

struct Broken {
    const char* name;
    Bytes file;
};

// Broken copies of real files.
std::vector<Broken> BrokenFiles(const Bytes& sox, const Bytes& withList, const Bytes& rf64)
{
    // Takes the file by value, so the source stays intact for the next case. Bytes are overwritten
    // in place and the length never changes, so the offset and the patch must fit in the file.
    auto patched = [](Bytes file, size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
        return file;
    };
    // The offset of the chunk id; the chunk's size field follows four bytes later.
    size_t list = static_cast<size_t>(std::search(withList.begin(), withList.end(), "LIST", "LIST" + 4) - withList.begin());
    Bytes random(4096);
    uint32_t seed = 99;
    for (auto& byte : random)
        byte = static_cast<uint8_t>((seed = seed * 69069u + 1u) >> 24);
    // The offsets assume a 16-byte "fmt " chunk directly after the RIFF header: its size at 16,
    // channels at 22, block alignment at 32 and the "data" id at 36. The LIST patch writes
    // 0x00100000, about a million bytes, into a far smaller file. The RF64 case must stay last
    // because the test looks for it there.
    return {
        {"empty", {}},
        {"truncated header", Bytes(sox.begin(), sox.begin() + 30)},
        {"RIFF header only", Bytes(sox.begin(), sox.begin() + 12)},
        {"chunk size past the end", patched(withList, list + 4, {0x00, 0x00, 0x10, 0x00})},
        {"fmt size past the end", patched(sox, 16, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"zero block alignment", patched(sox, 32, {0, 0})},
        {"fmt of 2 bytes", patched(sox, 16, {2, 0, 0, 0})},
        {"zero channels", patched(sox, 22, {0, 0})},
        {"random bytes", random},
        {"not WAVE", patched(sox, 8, {'A', 'V', 'I', ' '})},
        {"no data chunk", patched(sox, 36, {'d', 'a', 't', 'x'})},
        {"RF64 cut inside ds64", Bytes(rf64.begin(), rf64.begin() + 30)},
    };
}

TEST(AviFile, BrokenFilesFailToOpen)
{
    testing_support::TempDir dir;
    Bytes audio = RawAudio(Sample::S16, 2, 200);
    testing_support::WriteFile(dir / "in.raw", audio);
    // This rewrites in.raw with the same 200 frames, so the ffmpeg files below still hold exactly
    // the audio above.
    MakeSoxFile(dir, dir / "sox.wav", 200);
    std::string ffmpeg = "ffmpeg -v error -y -f s16le -ar 8000 -ac 2 -i " + Quote(dir / "in.raw") + " -metadata title=x ";
    ASSERT_EQ(testing_support::Run(ffmpeg + Quote(dir / "list.wav")), 0);
    ASSERT_EQ(testing_support::Run(ffmpeg + "-rf64 always " + Quote(dir / "rf64.wav")), 0);
    auto cases = BrokenFiles(testing_support::ReadFile(dir / "sox.wav"), testing_support::ReadFile(dir / "list.wav"),
                             testing_support::ReadFile(dir / "rf64.wav"));
    // Makes sure that ffmpeg really wrote the RF64 form; otherwise the last case would only repeat
    // the truncated header.
    ASSERT_TRUE(Contains(cases.back().file, "RF64"));
    // The whole RF64 file reads as its RIFF twin does.
    ASSERT_EQ(testing_support::Run(ffmpeg + Quote(dir / "plain.wav")), 0);
    Read rf64 = ReadLikeThePcmStage(dir / "rf64.wav", true, 100);
    EXPECT_EQ(rf64.status, AVIERR_OK);
    EXPECT_EQ(rf64.data, ReadLikeThePcmStage(dir / "plain.wav", true, 100).data);
    EXPECT_EQ(rf64.data, audio);
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.name);
        testing_support::WriteFile(dir / "bad.wav", broken.file);
        // Both path forms must report the format error, even for the empty file: it exists, so
        // this is not a failure to open it.
        for (bool wide : {true, false}) {
            Read read = ReadLikeThePcmStage(dir / "bad.wav", wide, 100);
            EXPECT_EQ(read.status, AVIERR_BADFORMAT);
            EXPECT_TRUE(read.data.empty());
        }
        PAVIFILE file = reinterpret_cast<PAVIFILE>(&dir);
        EXPECT_EQ(AVIFileOpenA(&file, (dir / "bad.wav").c_str(), OF_SHARE_DENY_NONE, nullptr), AVIERR_BADFORMAT);
        EXPECT_EQ(file, nullptr);
    }
    // Failed opens must not leave the library initialised.
    EXPECT_EQ(AVIFileInitCount(), 0);
}

} // namespace
