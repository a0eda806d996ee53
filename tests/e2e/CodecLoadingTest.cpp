// The codec libraries are loaded by the routes that use them and by no
// other: probing or copying a WAV maps none of them, an MP3 decode libmpg123
// alone (the MP3 probe reads frame headers itself), a clean rate change
// libsoxr (and its libgomp), an Ogg probe libogg, an Ogg decode libogg and
// libvorbis, an Ogg encode libvorbisenc as well. Without them (the library
// told by SONOMILL_CODEC_DIR to look for them in an empty folder) the routes
// that need none still work and the others fail with the reason in
// GetLastErrorText, the host process going on. Each case runs in a child
// process of its own, fresh to the library.
#include <gtest/gtest.h>

#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ConversionHarness.h"

namespace {

using namespace conversion_harness;

// In the order they are reported.
const char* const kCodecs[] = {"libmpg123.so", "libsoxr.so", "libgomp.so", "libogg.so", "libvorbis.so", "libvorbisenc.so"};

// Which of kCodecs the process holds, space-separated, by their file names.
std::string LoadedCodecs()
{
    bool loaded[std::size(kCodecs)] = {};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* slash = std::strrchr(info->dlpi_name, '/');
            const char* name = slash ? slash + 1 : info->dlpi_name;
            for (size_t i = 0; i < std::size(kCodecs); ++i)
                if (std::strncmp(name, kCodecs[i], std::strlen(kCodecs[i])) == 0)
                    static_cast<bool*>(data)[i] = true;
            return 0;
        },
        loaded);
    std::string list;
    for (size_t i = 0; i < std::size(kCodecs); ++i)
        if (loaded[i])
            list += (list.empty() ? "" : " ") + std::string(kCodecs[i]);
    return list;
}

// What `work` says, run in a child process; "failed: ..." when the child
// did not finish.
std::string InChild(const std::function<std::string()>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "failed: no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::string said = work();
        ssize_t written = write(channel[1], said.data(), said.size());
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string said;
    char part[256];
    for (ssize_t n; (n = read(channel[0], part, sizeof part)) > 0;)
        said.append(part, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "failed: the child stopped (" + std::to_string(status) + ")";
    return said;
}

bool Probe(const std::string& path)
{
    std::u16string wide = ts::Utf16(path);
    SonomillSourceInfo info{};
    return GetSourceInfo(wide.c_str(), &info) == 0;
}

struct Route {
    const char* name;
    Kind source;
    // Converted to this; a probe of the source when it is not set.
    std::optional<Kind> output;
    const char* loaded;
    // What GetLastErrorText says when the codec libraries are not there, and
    // the library it names (nullptr: the route works without them).
    const char* missing;
    const char* needs;
    uint32_t rate = 44100;
    uint32_t flags = 0;
};

const Route kRoutes[] = {
    {"probe WAV", Kind::Wav, std::nullopt, "", nullptr, nullptr},
    {"WAV to WAV", Kind::Wav, Kind::Wav, "", nullptr, nullptr},
    {"WAV to WAV at 22050 Hz, simply", Kind::Wav, Kind::Wav, "", nullptr, nullptr, 22050},
    {"WAV to WAV at 22050 Hz, cleanly", Kind::Wav, Kind::Wav, "libsoxr.so libgomp.so",
     "PCM converter: libsoxr cannot resample for ", "libsoxr", 22050, SONOMILL_CLEAN_RESAMPLE},
    {"WAV to MP3", Kind::Wav, Kind::Mp3, "", nullptr, nullptr},
    {"probe MP3", Kind::Mp3, std::nullopt, "", nullptr, nullptr},
    {"MP3 to WAV", Kind::Mp3, Kind::Wav, "libmpg123.so", "MP3 decoder: cannot start libmpg123 for ", "libmpg123"},
    {"MP3 to WAV at 22050 Hz, cleanly", Kind::Mp3, Kind::Wav, "libmpg123.so libsoxr.so libgomp.so",
     // The PCM stage is set up before the decoder starts.
     "PCM converter: libsoxr cannot resample for ", "libsoxr", 22050, SONOMILL_CLEAN_RESAMPLE},
    {"probe Ogg", Kind::Ogg, std::nullopt, "libogg.so", "Ogg Vorbis decoder: cannot read ", "libogg"},
    {"Ogg to WAV", Kind::Ogg, Kind::Wav, "libogg.so libvorbis.so", "Ogg Vorbis decoder: cannot read ", "libogg"},
    {"WAV to Ogg", Kind::Wav, Kind::Ogg, "libogg.so libvorbis.so libvorbisenc.so",
     "Ogg Vorbis encoder: cannot encode Ogg Vorbis into ", "libogg"},
};

class CodecLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Kind kind : {Kind::Wav, Kind::Mp3, Kind::Ogg})
            ASSERT_TRUE(MakeSource(kind, dir / (std::string("in.") + Name(kind)), 1.0));
        std::filesystem::create_directory(dir / "empty");
    }

    // Probes or converts as `route` says; true when that succeeds.
    bool Take(const Route& route)
    {
        const std::string source = dir / (std::string("in.") + Name(route.source));
        if (!route.output)
            return Probe(source);
        Job job(source, dir / (std::string("out.") + Name(*route.output)), *route.output, route.flags);
        job.job.outputFormat.nSamplesPerSec = route.rate;
        return job.Convert() == 0;
    }

    ts::TempDir dir;
};

TEST_F(CodecLoading, EachRouteLoadsTheCodecLibrariesItUsesAndNoOther)
{
    // The test process itself holds none of them.
    ASSERT_EQ(LoadedCodecs(), "");
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        EXPECT_EQ(InChild([&] { return Take(route) ? LoadedCodecs() : "failed: " + std::string(GetLastErrorText()); }),
                  route.loaded);
    }
}

TEST_F(CodecLoading, WithoutThemTheRoutesThatNeedThemFailWithTheReason)
{
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        std::string said = InChild([&] {
            setenv("SONOMILL_CODEC_DIR", (dir / "empty").c_str(), 1);
            return Take(route) ? std::string("works") : std::string(GetLastErrorText());
        });
        if (!route.missing) {
            EXPECT_EQ(said, "works");
            continue;
        }
        EXPECT_NE(said.find(route.missing), std::string::npos) << said;
        const std::string needs = route.needs;
        EXPECT_NE(said.find("needs " + needs + " (" + needs + ".so."), std::string::npos) << said;
        EXPECT_NE(said.find("): not found"), std::string::npos) << said;
    }
}

} // namespace
