// Conversions under faults of the machine around them: the disk filling up
// while the output is written, destinations that cannot be created, a
// missing or damaged encoder library, and a source deleted or cut short
// while it is read. Whatever happens, the call returns -1 (or finishes with
// a valid output where the fault leaves the source readable), nothing
// crashes or hangs, an existing destination keeps its bytes on failure, the
// source is not modified, and nothing is left behind but the failed
// temporary file in the Trash.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "ConversionHarness.h"

namespace ch = conversion_harness;
namespace ts = testing_support;
using ch::Kind;

namespace {

const std::string kPrevious = "the previous destination";

// A source in the test directory, destinations in out/ (which holds a
// previous destination), so that leftovers show in either listing.
class Faults : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir / "out"); }

    std::string Source(Kind kind, double seconds)
    {
        std::string path = dir / (std::string("in.") + ch::Name(kind));
        EXPECT_TRUE(ch::MakeSource(kind, path, seconds)) << path;
        sourcePrint = ch::Fingerprint(path);
        return path;
    }

    std::string Previous(Kind kind)
    {
        std::string path = dir / (std::string("out/a.") + ch::Name(kind));
        ts::WriteFile(path, kPrevious);
        return path;
    }

    std::string Bytes(const std::string& path)
    {
        auto bytes = ts::ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // The previous destination still holds its bytes.
    bool Kept(const std::string& destination) { return Bytes(destination) == kPrevious; }

    // A failed conversion: -1 with a reason, the destination as it was, the
    // source unchanged, the temporary file (if one was made) in the Trash.
    void ExpectFailedCleanly(const ch::Outcome& outcome, const std::string& source, const std::string& destination)
    {
        ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
        EXPECT_EQ(outcome.result, -1) << outcome.Describe();
        EXPECT_NE(outcome.error, "");
        EXPECT_TRUE(Kept(destination)) << "the destination now holds " << ts::FileSize(destination) << " bytes";
        EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
        EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{std::filesystem::path(destination).filename()});
        auto trash = dir.Trash();
        EXPECT_TRUE(trash.empty() || trash == std::vector<std::string>{"__temp__.wav"}) << trash.size();
    }

    ts::TempDir dir;
    uint64_t sourcePrint = 0;
};

// ---- the disk filling up ---------------------------------------------------

// Where the file-size limit falls: on the first bytes of the output, in its
// middle, on its very last byte, or just at its whole size (which must pass).
enum class Limit { Start, Middle, LastByte, WholeFile };

struct DiskFullCase {
    Kind output;
    Limit limit;
};

class DiskFull : public Faults, public testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFull, FailsAndKeepsTheDestination)
{
    const DiskFullCase& c = GetParam();
    std::string source = Source(Kind::Wav, 5);

    // The size of the whole output, from the same conversion without a limit.
    std::filesystem::create_directories(dir / "measure");
    std::string measured = dir / (std::string("measure/a.") + ch::Name(c.output));
    ch::Outcome free = ch::RunInChild([&](std::string&) { return ch::Job(source, measured, c.output).Convert(); });
    ASSERT_EQ(free.result, 0) << free.Describe();
    const long long whole = ts::FileSize(measured);
    ASSERT_GT(whole, 2000);
    std::filesystem::remove_all(dir / "measure");
    std::filesystem::remove_all(dir / "data/Trash");

    rlim_t limit = 1000; // room for the Trash's info file, not for the output
    if (c.limit == Limit::Middle)
        limit = static_cast<rlim_t>(whole / 2);
    else if (c.limit == Limit::LastByte)
        limit = static_cast<rlim_t>(whole - 1);
    else if (c.limit == Limit::WholeFile)
        limit = static_cast<rlim_t>(whole);

    std::string destination = Previous(c.output);
    ch::Outcome outcome = ch::RunInChild([&](std::string&) {
        std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead
        struct rlimit bound {};
        getrlimit(RLIMIT_FSIZE, &bound);
        bound.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &bound);
        return ch::Job(source, destination, c.output).Convert();
    });

    if (c.limit == Limit::WholeFile) {
        ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
        EXPECT_EQ(outcome.result, 0) << outcome.Describe();
        EXPECT_EQ(ts::FileSize(destination), whole);
        std::string why;
        EXPECT_TRUE(ch::ValidOutput(destination, c.output, &why)) << why;
        EXPECT_TRUE(dir.Trash().empty());
        EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{std::filesystem::path(destination).filename()});
        EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
        return;
    }
    ExpectFailedCleanly(outcome, source, destination);
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
}

std::vector<DiskFullCase> DiskFullCases()
{
    std::vector<DiskFullCase> cases;
    for (Kind output : ch::kKinds)
        for (Limit limit : {Limit::Start, Limit::Middle, Limit::LastByte, Limit::WholeFile})
            cases.push_back({output, limit});
    return cases;
}

std::string DiskFullName(const testing::TestParamInfo<DiskFullCase>& info)
{
    static const char* const kLimits[] = {"AtTheStart", "InTheMiddle", "OnTheLastByte", "JustFits"};
    return std::string(ch::Name(info.param.output)) + kLimits[static_cast<int>(info.param.limit)];
}

INSTANTIATE_TEST_SUITE_P(Outputs, DiskFull, testing::ValuesIn(DiskFullCases()), DiskFullName);

// ---- destinations that cannot be created -----------------------------------

enum class Place { MissingDirectory, UnderARegularFile };

struct PlaceCase {
    Kind output;
    Place place;
};

class UnwritableDestination : public Faults, public testing::WithParamInterface<PlaceCase> {};

TEST_P(UnwritableDestination, FailsAndCreatesNothing)
{
    const PlaceCase& c = GetParam();
    std::string source = Source(Kind::Wav, 1);
    ts::WriteFile(dir / "file.txt", std::string("a regular file"));
    std::string parent = c.place == Place::MissingDirectory ? "missing" : "file.txt";
    std::string destination = dir / (parent + "/a." + ch::Name(c.output));
    auto before = ch::Listing(dir.path());

    ch::Outcome outcome = ch::RunInChild([&](std::string&) { return ch::Job(source, destination, c.output).Convert(); });

    ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
    EXPECT_EQ(outcome.result, -1);
    EXPECT_NE(outcome.error.find(parent + "/__temp__.wav"), std::string::npos) << outcome.error;
    EXPECT_EQ(ch::Listing(dir.path()), before);
    EXPECT_EQ(Bytes(dir / "file.txt"), "a regular file");
    EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
    EXPECT_TRUE(dir.Trash().empty());
}

std::vector<PlaceCase> PlaceCases()
{
    std::vector<PlaceCase> cases;
    for (Kind output : ch::kKinds)
        for (Place place : {Place::MissingDirectory, Place::UnderARegularFile})
            cases.push_back({output, place});
    return cases;
}

std::string PlaceName(const testing::TestParamInfo<PlaceCase>& info)
{
    return std::string(ch::Name(info.param.output)) +
           (info.param.place == Place::MissingDirectory ? "InAMissingDirectory" : "UnderARegularFile");
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableDestination, testing::ValuesIn(PlaceCases()), PlaceName);

// A destination that is a directory holding a file: the output cannot be
// renamed over it, so the conversion fails, the temporary file goes to the
// Trash and a source to be recycled stays where it is.
TEST_F(Faults, DestinationThatCannotBeReplacedFailsAndKeepsTheSource)
{
    std::string source = Source(Kind::Wav, 1);
    std::string destination = dir / "out/a.wav";
    std::filesystem::create_directories(destination);
    ts::WriteFile(destination + "/inside", kPrevious);

    ch::Outcome outcome = ch::RunInChild([&](std::string&) {
        return ch::Job(source, destination, Kind::Wav, SONOMILL_RECYCLE_SOURCE).Convert();
    });

    ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
    EXPECT_EQ(outcome.result, -1);
    EXPECT_NE(outcome.error.find("cannot move the output into place"), std::string::npos) << outcome.error;
    EXPECT_EQ(Bytes(destination + "/inside"), kPrevious);
    EXPECT_EQ(ch::Fingerprint(source), sourcePrint) << "the source was recycled or changed";
    EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(dir.Trash(), std::vector<std::string>{"__temp__.wav"});
}

// ---- memory running out ----------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their shadow memory needs the address space

// The address space in use now, in bytes.
size_t AddressSpaceInUse()
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Conversions with the address space limited to a little more than is in
// use, so that loading the encoder, starting threads or growing buffers fails
// at one point or another: each ends with -1 (or finishes), the host's
// destination pointer is its own again, and once the limit is lifted the next
// conversion runs. Ogg output is left out: libvorbis does not check its own
// reallocations (vorbis_analysis_buffer) and fails inside itself.
TEST_F(Faults, OutOfMemoryFailsCleanlyAndTheNextConversionRuns)
{
    std::string source = Source(Kind::Wav, 2);

    ch::Outcome outcome = ch::RunInChild([&](std::string& note) {
        rlimit saved{};
        getrlimit(RLIMIT_AS, &saved);
        for (Kind output : {Kind::Wav, Kind::Mp3, Kind::Wma}) {
            std::string destination = dir / (std::string("out/a.") + ch::Name(output));
            for (size_t kib = 64; kib <= (64u << 10); kib *= 2) {
                ch::Job job(source, destination, output);
                const SonomillChar* hostPath = job.job.destinationPath;
                rlimit tight{AddressSpaceInUse() + (kib << 10), saved.rlim_max};
                setrlimit(RLIMIT_AS, &tight);
                int32_t result = job.Convert();
                setrlimit(RLIMIT_AS, &saved);
                std::string where = std::string(" ") + ch::Name(output) + " +" + std::to_string(kib) + " KiB: ";
                if (result != -1 && result != 0)
                    note += where + "result " + std::to_string(result);
                if (job.job.destinationPath != hostPath)
                    note += where + "destination pointer not restored";
            }
        }
        return ch::Job(source, dir / "out/a.mp3", Kind::Mp3).Convert();
    });

    ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
    EXPECT_EQ(outcome.note, "");
    EXPECT_EQ(outcome.result, 0) << "a failed conversion kept the library from running the next one: "
                                 << outcome.Describe();
    std::string why;
    EXPECT_TRUE(ch::ValidOutput(dir / "out/a.mp3", Kind::Mp3, &why)) << why;
    EXPECT_EQ(ch::Fingerprint(source), sourcePrint);
    EXPECT_FALSE(ts::FileExists(dir / "out/__temp__.wav"));
}

#endif

// ---- the encoder library ---------------------------------------------------

TEST_F(Faults, MissingEncoderLibraryFailsBeforeReadingTheSource)
{
    std::string source = Source(Kind::Wav, 1);
    std::string destination = Previous(Kind::Mp3);
    std::filesystem::create_directories(dir / "empty");
    ch::Outcome outcome = ch::RunInChild(
        [&](std::string&) { return ch::Job(source, destination, Kind::Mp3).Convert(dir / "empty/"); });
    ExpectFailedCleanly(outcome, source, destination);
    EXPECT_NE(outcome.error.find("empty/lame_enc.so"), std::string::npos) << outcome.error;
}

class DamagedEncoderLibrary : public Faults, public testing::WithParamInterface<const char*> {};

// Every entry point aborts: the stage must refuse the library before it calls one.
TEST_P(DamagedEncoderLibrary, WithoutOneEntryPointFailsWithoutCallingIt)
{
    std::string library = std::string(SONOMILL_TEST_BINARY_DIR) + "modules/without_" + GetParam() + "/";
    ASSERT_TRUE(ts::FileExists(library + "lame_enc.so")) << library;
    std::string source = Source(Kind::Wav, 1);
    std::string destination = Previous(Kind::Mp3);
    ch::Outcome outcome =
        ch::RunInChild([&](std::string&) { return ch::Job(source, destination, Kind::Mp3).Convert(library); });
    ExpectFailedCleanly(outcome, source, destination);
    EXPECT_NE(outcome.error.find(library), std::string::npos) << outcome.error;
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, DamagedEncoderLibrary,
                         testing::Values("beVersion", "beInitStream", "beEncodeChunk", "beDeinitStream",
                                         "beCloseStream", "beWriteVBRHeader"));

// ---- the source changing under the conversion ------------------------------

enum class Change { Deleted, TruncatedToHalf, TruncatedToNothing };

struct ChangeCase {
    Kind source;
    Change change;
};

class SourceChanges : public Faults, public testing::WithParamInterface<ChangeCase> {};

// The change lands while the conversion is held by a pause in the middle of
// its reading. On this platform a deleted file stays readable through the
// handles already open, and a cut file ends early, so a finished conversion
// (with a valid output of at most the source's length) is as right as a
// failed one; a crash, a hang, a damaged output or a wrong result is not.
TEST_P(SourceChanges, EndWithAValidOutputOrAFailure)
{
    const ChangeCase& c = GetParam();
    std::string source = Source(c.source, 10);
    const long long size = ts::FileSize(source);
    std::string destination = Previous(Kind::Wav);
    const long long kept = c.change == Change::TruncatedToHalf ? size / 2 : 0;
    std::vector<uint8_t> prefix = ts::ReadFile(source);
    prefix.resize(static_cast<size_t>(kept));

    ch::Outcome outcome = ch::RunInChild([&](std::string& note) {
        int32_t result = -100;
        // A fast conversion may end before it can be held; it is then run
        // again from the start (the source is still whole).
        for (int attempt = 0; attempt < 20; ++attempt) {
            ts::WriteFile(destination, kPrevious);
            ch::Job job(source, destination, Kind::Wav);
            result = ch::RunWithFaultInProgress(
                job,
                [&] {
                    if (c.change == Change::Deleted)
                        ::unlink(source.c_str());
                    else if (::truncate(source.c_str(), kept) != 0)
                        std::abort();
                },
                note);
            if (note != "late")
                break;
        }
        return result;
    });

    ASSERT_EQ(outcome.end, ch::Outcome::End::Returned) << outcome.Describe();
    ASSERT_NE(outcome.note, "late") << "the conversion ended before the source changed";
    ASSERT_TRUE(outcome.result == 0 || outcome.result == -1) << outcome.Describe();
    if (outcome.result == 0) {
        std::string why;
        EXPECT_TRUE(ch::ValidOutput(destination, Kind::Wav, &why)) << why;
        ts::Pcm out;
        ASSERT_TRUE(ts::ReadWav(destination, out));
        EXPECT_LE(out.samples.size(), 2u * 44100 * 10 + 2 * 4096);
        EXPECT_TRUE(dir.Trash().empty());
    } else {
        EXPECT_TRUE(Kept(destination)) << "the destination now holds " << ts::FileSize(destination) << " bytes";
        auto trash = dir.Trash();
        EXPECT_TRUE(trash.empty() || trash == std::vector<std::string>{"__temp__.wav"});
    }
    EXPECT_EQ(ch::Listing(dir / "out"), std::vector<std::string>{"a.wav"});
    // Nothing wrote to the source: it is gone, or holds just what was kept.
    if (c.change == Change::Deleted) {
        EXPECT_FALSE(ts::FileExists(source));
    } else {
        EXPECT_EQ(ts::ReadFile(source), prefix);
    }
}

std::vector<ChangeCase> ChangeCases()
{
    std::vector<ChangeCase> cases;
    for (Kind source : ch::kKinds)
        for (Change change : {Change::Deleted, Change::TruncatedToHalf, Change::TruncatedToNothing})
            cases.push_back({source, change});
    return cases;
}

std::string ChangeName(const testing::TestParamInfo<ChangeCase>& info)
{
    static const char* const kChanges[] = {"Deleted", "TruncatedToHalf", "TruncatedToNothing"};
    return std::string(ch::Name(info.param.source)) + kChanges[static_cast<int>(info.param.change)];
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceChanges, testing::ValuesIn(ChangeCases()), ChangeName);

} // namespace
