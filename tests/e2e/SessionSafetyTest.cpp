// What a conversion never does to files, through the exported API: it loses
// neither version of a source converted onto itself with RecycleSource,
// whatever fails; it never writes through a link planted at its temporary
// path; it leaves a folder alone whose temporary file another conversion
// holds; and it refuses a source that is not a regular file at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "ConversionHarness.h"

namespace {

namespace ts = testing_support;
using namespace conversion_harness;

// A short 8 kHz mono WAV; the conversions write 44.1 kHz stereo, so the
// new file is told from the original by its rate.
void MakeOriginal(const std::string& path) { ts::WriteWav16(path, 8000, 1, ts::TestSignal(8000, 1, 4000)); }

bool IsNewOutput(const std::string& path)
{
    ts::Pcm pcm;
    return ts::ReadWav(path, pcm) && pcm.rate == 44100 && pcm.channels == 2 && !pcm.samples.empty();
}

std::string Text(const std::string& path)
{
    auto bytes = ts::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct SamePathCase {
    const char* name;
    // Makes the file(s) in `dir`; gives the source and destination paths.
    std::function<void(const std::string& dir, std::string& source, std::string& destination)> make;
    const char* trashed;  // the name the original has in the Trash
    const char* replaced; // where the new file ends
};

TEST(SessionSafety, ConvertingOntoItsOwnSourceSendsTheOriginalToTheTrash)
{
    const SamePathCase cases[] = {
        {"the same path",
         [](const std::string& dir, std::string& source, std::string& destination) {
             MakeOriginal(source = dir + "/song.wav");
             destination = source;
         },
         "song.wav", "song.wav"},
        {"./ and a bare directory",
         [](const std::string& dir, std::string& source, std::string& destination) {
             MakeOriginal(source = dir + "/song.wav");
             destination = dir + "/./song.wav";
         },
         "song.wav", "song.wav"},
        {"a hard link's name as the destination",
         [](const std::string& dir, std::string& source, std::string& destination) {
             MakeOriginal(source = dir + "/song.wav");
             destination = dir + "/link.wav";
             ASSERT_EQ(::link(source.c_str(), destination.c_str()), 0);
         },
         "song.wav", "link.wav"},
        {"a symbolic link to the destination as the source",
         [](const std::string& dir, std::string& source, std::string& destination) {
             MakeOriginal(destination = dir + "/song.wav");
             source = dir + "/alias.wav";
             ASSERT_EQ(::symlink(destination.c_str(), source.c_str()), 0);
         },
         "song.wav", "song.wav"},
        {"a symbolic link to the source as the destination",
         [](const std::string& dir, std::string& source, std::string& destination) {
             MakeOriginal(source = dir + "/song.wav");
             destination = dir + "/alias.wav";
             ASSERT_EQ(::symlink(source.c_str(), destination.c_str()), 0);
         },
         "song.wav", "alias.wav"},
    };
    ts::TempDir dir; // one per process: GIO reads the Trash's place once
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = dir.CaseFolder(std::to_string(index++));
        std::string source, destination;
        c.make(folder, source, destination);
        uint64_t original = Fingerprint(source);
        Job job(source, destination, Kind::Wav, SONOMILL_RECYCLE_SOURCE);
        ASSERT_EQ(job.Convert(), 0) << GetLastErrorText();
        EXPECT_EQ(Fingerprint(dir / ("data/Trash/files/" + std::string(c.trashed))), original)
            << "the original is not in the Trash";
        EXPECT_TRUE(IsNewOutput(folder + "/" + c.replaced));
        EXPECT_FALSE(ts::FileExists(folder + "/__temp__.wav"));
    }
}

TEST(SessionSafety, OneVersionSurvivesWhenTheTrashOrTheRenameFails)
{
    ts::TempDir dir;
    // The Trash cannot be made: its parent is a file.
    ts::WriteFile(dir / "no-data", std::string("not a directory"));
    ::setenv("XDG_DATA_HOME", (dir / "no-data").c_str(), 1);

    // Onto itself: the original cannot go to the Trash, so it stays in place.
    std::string song = dir / "song.wav";
    MakeOriginal(song);
    uint64_t original = Fingerprint(song);
    {
        Job job(song, song, Kind::Wav, SONOMILL_RECYCLE_SOURCE);
        EXPECT_EQ(job.Convert(), -1);
        EXPECT_NE(std::string(GetLastErrorText()).find("cannot send the source to the Trash"), std::string::npos)
            << GetLastErrorText();
    }
    EXPECT_EQ(Fingerprint(song), original);

    // Onto a path the output cannot be renamed to (a non-empty directory):
    // the source stays where it is, not recycled.
    std::string blocked = dir / "blocked.wav";
    std::filesystem::create_directory(blocked);
    ts::WriteFile(blocked + "/inside", std::string("x"));
    {
        Job job(song, blocked, Kind::Wav, SONOMILL_RECYCLE_SOURCE);
        EXPECT_EQ(job.Convert(), -1);
        EXPECT_NE(std::string(GetLastErrorText()).find("cannot move the output into place"), std::string::npos)
            << GetLastErrorText();
    }
    EXPECT_EQ(Fingerprint(song), original);
    EXPECT_EQ(ts::ReadFile(blocked + "/inside"), std::vector<uint8_t>{'x'});

    // A conversion that fails once its output is written (a VBR header the
    // encoder cannot write): with no Trash to take the output, it is deleted,
    // not left as a temporary file, and the destination stays as it was.
    std::string mp3 = dir / "song.mp3";
    ts::WriteFile(mp3, std::string("the previous destination"));
    {
        Job job(song, mp3, Kind::Mp3);
        job.job.vbrEnabled = 1;
        job.job.vbrMinBitrate = 96;
        job.job.vbrMaxBitrate = 256;
        job.job.vbrQuality = 4;
        EXPECT_EQ(job.Convert(std::string(SONOMILL_TEST_BINARY_DIR) + "modules/vbr_header_fails/"), -1);
    }
    EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
    auto kept = ts::ReadFile(mp3);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the previous destination");
}

TEST(SessionSafety, ALinkPlantedAtTheTemporaryPathIsNeverWrittenThrough)
{
    ts::TempDir dir;
    std::string source = dir / "in.wav";
    MakeOriginal(source);
    std::string victim = dir / "victim.bin";
    ts::WriteFile(victim, std::string("precious bytes that no conversion may touch"));
    uint64_t kept = Fingerprint(victim);
    std::string temporary = dir / "__temp__.wav";

    std::atomic<bool> done{false};
    // The planter leaves the conversions a moment between its links, so that
    // some of them get through however loaded the machine is; each attempt
    // that meets a link must fail rather than write through it.
    std::thread planter([&] {
        for (unsigned round = 0; !done; ++round) {
            if (round % 2)
                ::link(victim.c_str(), temporary.c_str());
            else
                ::symlink(victim.c_str(), temporary.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int finished = 0;
    for (int i = 0; i < 300 && (i < 30 || finished == 0); ++i) {
        std::string out = dir / ("out" + std::to_string(i) + ".wav");
        Job job(source, out, Kind::Wav);
        int32_t result = job.Convert();
        EXPECT_TRUE(result == 0 || result == -1) << result;
        if (result == 0) {
            ++finished;
            EXPECT_TRUE(IsNewOutput(out)) << out;
        }
    }
    done = true;
    planter.join();
    EXPECT_EQ(Fingerprint(victim), kept);
    EXPECT_GT(finished, 0);
}

// Holds an exclusive lock on `path` as a running conversion does.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644))
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    ~HeldLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool Held() const { return held; }

private:
    int fd;
    bool held = false;
};

TEST(SessionSafety, ATemporaryFileHeldByAnotherConversionLeavesTheFolderAlone)
{
    ts::TempDir dir;
    std::string source = dir / "in.wav";
    MakeOriginal(source);
    std::string destination = dir / "out.wav";
    ts::WriteFile(destination, std::string("the destination as it was"));
    std::string temporary = dir / "__temp__.wav";
    ts::WriteFile(temporary, std::string("another conversion's output so far"));
    {
        HeldLock other(temporary);
        ASSERT_TRUE(other.Held());
        Job job(source, destination, Kind::Wav);
        EXPECT_EQ(job.Convert(), -1);
        std::string error = GetLastErrorText();
        EXPECT_NE(error.find("another conversion is writing into " + dir.path()), std::string::npos) << error;
        EXPECT_EQ(Text(temporary), "another conversion's output so far");
        EXPECT_EQ(Text(destination), "the destination as it was");
        EXPECT_TRUE(dir.Trash().empty());
    }
    // Once nobody holds it, it is a stale file: removed, and the conversion runs.
    Job job(source, destination, Kind::Wav);
    EXPECT_EQ(job.Convert(), 0) << GetLastErrorText();
    EXPECT_TRUE(IsNewOutput(destination));
    EXPECT_FALSE(ts::FileExists(temporary));
}

TEST(SessionSafety, AFifoSourceIsRefusedAtOnce)
{
    for (bool withWriter : {false, true}) {
        SCOPED_TRACE(withWriter ? "with a writer" : "without a writer");
        ts::TempDir dir;
        std::string fifo = dir / "pipe.wav";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        // A writer that never blocks: read and write ends in one.
        int writer = withWriter ? ::open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
        if (withWriter) {
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, "RIFF", 4), 4);
        }
        std::string destination = dir / "out.mp3";
        Outcome outcome = RunInChild(
            [&](std::string& note) {
                SonomillSourceInfo info{};
                note = std::to_string(GetSourceInfo(ts::Utf16(fifo).c_str(), &info));
                Job job(fifo, destination, Kind::Mp3);
                return job.Convert();
            },
            60);
        ASSERT_EQ(outcome.end, Outcome::End::Returned) << outcome.Describe();
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.note, "-1") << "GetSourceInfo";
        EXPECT_NE(outcome.error.find("not a regular file: " + fifo), std::string::npos) << outcome.error;
        EXPECT_FALSE(ts::FileExists(destination));
        EXPECT_FALSE(ts::FileExists(dir / "__temp__.wav"));
        if (writer >= 0)
            ::close(writer);
    }
}

} // namespace
