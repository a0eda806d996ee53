/*
 * Checks a conversion's source, destination and encoder before any work starts, and returns the
 * first reason found as text, or nothing when the check passes. The source check also fills the
 * caller's source info, and the WMA check may write the chosen bitrate back into the job, so the
 * job's rate and channels must be settled before it runs. The encoder check appends a file name
 * straight to its directory, which therefore has to end in a slash.
 */
#include "Preflight.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EncoderFacts.h"
#include "JobSettings.h"
#include "PathText.h"
#include "SourceExtensions.h"

#ifndef SONOMILL_INSTALL_MODULE_DIR
#define SONOMILL_INSTALL_MODULE_DIR "/usr/local/lib/sonomill/"
#endif

namespace cli {

namespace {

// A bare "song.mp3" gives "." and "/song.mp3" gives "/", so the result can be passed to stat as it
// is.
std::string DirectoryOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string List(const std::vector<uint32_t>& values, const char* unit)
{
    std::string text;
    for (auto v : values)
        text += (text.empty() ? "" : ", ") + std::to_string(v) + unit;
    return text;
}

} // namespace

std::optional<std::string> Preflight::Source(const std::string& path, SonomillSourceInfo& info)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return path + ": " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        return path + ": is a directory";
    // Without waiting: a FIFO would block the open until a writer came.
    int readable = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (readable < 0)
        return path + ": cannot read: " + std::strerror(errno);
    // Looks at the opened descriptor rather than the path, so the answer holds for the very file
    // that was opened; FIFOs and devices are turned away here.
    bool regular = ::fstat(readable, &status) == 0 && S_ISREG(status.st_mode);
    ::close(readable);
    if (!regular)
        return path + ": not a regular file";
    std::u16string wide = PathText::Wide(path);
    GetSourceInfo(wide.c_str(), &info);
    // The call's return value is left aside: only an unknown kind fails here.
    if (info.sourceType == SONOMILL_SOURCE_UNKNOWN)
        return path + ": " + SourceExtensions::NoKind();
    // A source of a known kind that the probe could not read further (no
    // audio, a form the library refuses, FFmpeg missing for WMA) goes to the
    // conversion, which fails with the reason.
    return std::nullopt;
}

std::optional<std::string> Preflight::Destination(const std::string& path)
{
    std::string directory = DirectoryOf(path);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0)
        return path + ": destination directory " + directory + " does not exist";
    if (!S_ISDIR(status.st_mode))
        return path + ": " + directory + " is not a directory";
    // Creating a file in a directory needs both write and search permission on it.
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        return path + ": destination directory " + directory + " is not writable: " + std::strerror(errno);
    // A path that does not exist yet passes, and so does an existing file; only a directory in its
    // place is refused.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return path + ": destination is a directory";
    return std::nullopt;
}

std::optional<std::string> Preflight::Encoder(const std::string& encoderDirectory)
{
    std::string library = encoderDirectory + "lame_enc.so";
    if (::access(library.c_str(), R_OK) != 0)
        return "MP3 encoder library not found: " + library;
    return std::nullopt;
}

std::vector<uint32_t> Preflight::WmaBitrates(uint32_t rate, uint32_t channels)
{
    // The first call, with no buffer, asks only for the count; the second fills a vector of that
    // size. A negative count is treated as none and gives an empty list.
    int32_t count = GetWmaBitrates(rate, channels, nullptr, 0);
    std::vector<uint32_t> kbps(static_cast<size_t>(std::max(count, 0)));
    if (count > 0)
        GetWmaBitrates(rate, channels, kbps.data(), count);
    return kbps;
}

std::optional<std::string> Preflight::WmaBitrate(JobSettings& job, bool asked)
{
    const uint32_t rate = job.rate, channels = job.channels;
    uint32_t& kbps = job.bitrateKbps;
    auto offered = WmaBitrates(rate, channels);
    if (offered.empty()) {
        std::vector<uint32_t> rates = EncoderFacts::TakenRates(job);
        // None at any rate: the encoder itself is missing (FFmpeg), which the
        // conversion names.
        if (rates.empty())
            return std::nullopt;
        return "no WMA format offers " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
               " channel(s); offered rates for that channel count: " + List(rates, " Hz");
    }
    // A bitrate that was not asked for is replaced by 128 before the search, whatever the job
    // held.
    uint32_t wanted = asked ? kbps : 128;
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) {
        kbps = wanted;
        return std::nullopt;
    }
    // The values are unsigned, so the smaller is taken from the larger; a plain difference would
    // wrap around.
    auto distance = [&](uint32_t v) { return v > wanted ? v - wanted : wanted - v; };
    std::vector<uint32_t> nearest = offered;
    // Stable, so that equally near bitrates keep the order in which they were offered: with 96 and
    // 160 offered in that order and 128 wanted, both are 32 away and 96 is taken.
    std::stable_sort(nearest.begin(), nearest.end(), [&](uint32_t a, uint32_t b) { return distance(a) < distance(b); });
    if (!asked) {
        kbps = nearest.front();
        return std::nullopt;
    }
    // The three nearest are kept first and only then put in ascending order for the message: 100
    // wanted from 64, 96, 128 and 160 lists 64, 96, 128.
    nearest.resize(std::min<size_t>(nearest.size(), 3));
    std::sort(nearest.begin(), nearest.end());
    return "no WMA format offers " + std::to_string(wanted) + " kbit/s at " + std::to_string(rate) + " Hz with " +
           std::to_string(channels) + " channel(s); nearest offered: " + List(nearest, " kbit/s");
}

std::string Preflight::EncoderDirectory(const std::optional<std::string>& asked)
{
    auto withSlash = [](std::string dir) {
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        return dir;
    };
    return asked ? withSlash(*asked) : ModuleDirectory();
}

std::string Preflight::ModuleDirectory()
{
    // Beside the command: <prefix>/bin/sonomill and <prefix>/lib/sonomill/.
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink writes no terminator; the size passed to it leaves one byte free for this.
        self[n] = '\0';
        // Two steps up from the executable: "/opt/x/bin/sonomill" leads to "/opt/x/lib/sonomill/".
        // The directory is used only if the encoder library in it can be read.
        std::string beside = DirectoryOf(DirectoryOf(self)) + "/lib/sonomill/";
        if (::access((beside + "lame_enc.so").c_str(), R_OK) == 0)
            return beside;
    }
    return SONOMILL_INSTALL_MODULE_DIR;
}

} // namespace cli
