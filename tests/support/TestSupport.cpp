/*
 * Supplies the tests with scratch directories, file and shell helpers, WAV reading and writing,
 * and measures of how close two signals are. A typical path starts at a file, which an external
 * decoder turns into a temporary WAV through DecodeThrough and Run; ReadWav loads that into a Pcm,
 * and SnrDb or Correlation compares it with a reference. Samples are interleaved throughout, so a
 * frame index is multiplied by the channel count before it indexes them.
 */
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <utility>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir()
{
    std::string base = std::string(SONOMILL_TEST_BINARY_DIR) + "tmp";
    fs::create_directories(base);
    std::string pattern = base + "/t-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    root = buffer.data();
    // The variable belongs to the whole process and is overwritten here, so the TempDir made last
    // decides its value.
    fs::create_directories(root + "/data");
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
}

std::string TempDir::CaseFolder(const std::string& name) const
{
    std::string folder = root + "/" + name;
    fs::create_directories(folder);
    fs::remove_all(root + "/data/Trash");
    return folder;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // A test may have taken permissions away from the directory, which would block the removal.
    // Both calls report into `ignored` because a destructor must not throw.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

std::vector<std::string> TempDir::Trash() const
{
    std::vector<std::string> names;
    std::error_code error;
    // With an error code given, a Trash that does not exist yet yields an end iterator, and so an
    // empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(root + "/data/Trash/files", error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FixturePath(const std::string& name) { return std::string(SONOMILL_FIXTURE_DIR) + name; }
std::string ModuleDir() { return SONOMILL_MODULE_DIR; }
std::string BinDir() { return SONOMILL_BIN_DIR; }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(path, error));
}

long long FileSize(const std::string& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

int Run(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    size_t n;
    // The pipe is drained even when no output is wanted; closing it early could end the command
    // with SIGPIPE and change its status.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        if (output)
            output->append(chunk, n);
    int status = ::pclose(pipe);
    // Death by a signal is reported the way shells do it, as 128 plus the signal: SIGKILL (9)
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool HaveTool(const std::string& tool) { return Run("command -v " + Quote(tool) + " >/dev/null 2>&1") == 0; }

std::string Quote(const std::string& text)
{
    // Inside single quotes the shell treats everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Expand(std::string command, const std::string& in, const std::string& out)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}}) {
        std::string quoted = Quote(value);
        // The search resumes behind the inserted text, so a path that itself contains the key is
        // not expanded again without end.
        for (size_t at = 0; (at = command.find(key, at)) != std::string::npos; at += quoted.size())
            command.replace(at, key.size(), quoted);
    }
    return command;
}

std::u16string Utf16(const std::string& text)
{
    // The text must be valid UTF-8, as the lead byte alone decides how many bytes follow. For E2
    // 82 AC the lead leaves 2, the next byte makes it 0x82 and the last 0x20AC.
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t value;
        int extra;
        if (c < 0x80)
            value = c, extra = 0;
        else if ((c & 0xE0) == 0xC0)
            value = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0)
            value = c & 0x0F, extra = 2;
        else
            value = c & 0x07, extra = 3;
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        // Values beyond 16 bits become a surrogate pair: U+1F3B5 less 0x10000 is 0xF3B5, whose
        // upper bits (0x3C) give D83C and lower ten (0x3B5) give DFB5.
        if (value >= 0x10000) {
            value -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (value >> 10));
            out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out += static_cast<char16_t>(value);
        }
    }
    return out;
}

namespace {

// Writes the low 16 bits byte by byte, so the output is little-endian on any host: 0x1234 becomes
// 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The top byte is made unsigned before its shift, since a value of 0x80 or more shifted by 24
// would not fit an int.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

void WriteWav16(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> out;
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes, so it is the 44-byte header less 8, plus the data:
    // 1000 samples give 2036.
    Put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(channels));
    Put32(out, static_cast<uint32_t>(rate));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    Put32(out, static_cast<uint32_t>(rate * channels * 2));
    Put16(out, static_cast<uint32_t>(channels * 2));
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, dataBytes);
    for (int16_t s : samples)
        Put16(out, static_cast<uint16_t>(s));
    WriteFile(path, out);
}

std::vector<int16_t> TestSignal(int rate, int channels, int frames)
{
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * channels);
    // The fixed seed makes every call with the same arguments return the same samples.
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> jitter(-0.01, 0.01);
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            // As `f` itself grows with `t`, the phase contains 300 * t * t and the pitch rises by
            // 600 Hz per second, from 220 Hz in the first channel and 440 Hz in the second.
            double f = 220.0 * (c + 1) + 300.0 * t;
            // The amplitudes add up to at most 0.66, so the scaled sample stays within 16 bits.
            double v = 0.45 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(2 * M_PI * 3.1 * f * t) + jitter(noise);
            samples.push_back(static_cast<int16_t>(std::lrint(v * 32767.0)));
        }
    }
    return samples;
}

bool ReadWav(const std::string& path, Pcm& out)
{
    auto bytes = ReadFile(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
        uint32_t size = Get32(&bytes[at + 4]);
        const uint8_t* body = &bytes[at + 8];
        // A chunk that claims more than the file holds is cut to what is there, so a truncated
        // file still yields its samples.
        size_t available = std::min<size_t>(size, bytes.size() - at - 8);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
            uint16_t tag = Get16(body);
            out.channels = Get16(body + 2);
            out.rate = static_cast<int>(Get32(body + 4));
            out.bits = Get16(body + 14);
            // The extensible format keeps the real tag in the first two bytes of its subformat
            // GUID, 24 bytes into the chunk.
            if (tag == 0xFFFE && available >= 26)
                tag = Get16(body + 24);
            if (tag != 1 || (out.bits != 8 && out.bits != 16))
                return false;
            haveFormat = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
            out.samples.clear();
            if (out.bits == 16) {
                for (size_t i = 0; i + 1 < available; i += 2)
                    out.samples.push_back(static_cast<int16_t>(Get16(body + i)));
            } else {
                // 8-bit WAV data is unsigned around 128, so 128 becomes 0, 0 becomes -32768 and
                // 255 becomes 32512.
                for (size_t i = 0; i < available; ++i)
                    out.samples.push_back(static_cast<int16_t>((body[i] - 128) * 256));
            }
            return true;
        }
        // Chunk bodies are padded to an even length that the size field does not count: a size of
        // 5 advances by 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

namespace {

// Runs the decoder `command` (given the WAV file to write) into a file of
// its own, reads it and removes it: tests running at once may decode the
// same fixture, and fixtures live in the source tree.
bool DecodeThrough(const std::string& tool, const std::function<std::string(const std::string&)>& command, Pcm& out)
{
    std::string base = std::string(SONOMILL_TEST_BINARY_DIR) + "tmp";
    fs::create_directories(base);
    std::string pattern = base + "/" + tool + "-XXXXXX.wav";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The 4 is the length of the ".wav" suffix behind the X's. The file is created here to reserve
    // its name, so the decoder has to overwrite it.
    int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0)
        return false;
    ::close(fd);
    std::string wav = buffer.data();
    int status = Run(command(Quote(wav)));
    bool ok = status == 0 && ReadWav(wav, out);
    std::remove(wav.c_str());
    return ok;
}

} // namespace

bool DecodeWithFfmpeg(const std::string& path, Pcm& out)
{
    return DecodeThrough(
        "ffmpeg",
        [&](const std::string& wav) {
            // -y is needed because the output file already exists, and -nostdin keeps ffmpeg from
            // reading the test's input. The map takes the first audio stream only.
            return "ffmpeg -nostdin -v error -y -i " + Quote(path) + " -map 0:a:0 -c:a pcm_s16le " + wav;
        },
        out);
}

bool DecodeWithOggdec(const std::string& path, Pcm& out)
{
    return DecodeThrough(
        "oggdec", [&](const std::string& wav) { return "oggdec -Q -o " + wav + " " + Quote(path); }, out);
}

bool DecodeWithMpg123(const std::string& path, Pcm& out, const std::string& options)
{
    return DecodeThrough(
        "mpg123",
        [&](const std::string& wav) { return "mpg123 -q --no-gapless " + options + " -w " + wav + " " + Quote(path); },
        out);
}

Pcm Pcm16(const std::vector<uint8_t>& bytes, int rate, int channels)
{
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.bits = 16;
    pcm.samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm.samples.size(); ++i)
        pcm.samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

Pcm Slice(const Pcm& pcm, long from, long count)
{
    Pcm out = pcm;
    // The max keeps a Pcm without channels from dividing by zero.
    const long frames = static_cast<long>(pcm.samples.size()) / std::max(1, pcm.channels);
    from = std::min(from, frames);
    auto begin = pcm.samples.begin() + from * pcm.channels;
    // `from` and `count` must not be negative. Of 1000 frames, a slice of 200 from 900 gets the
    // remaining 100.
    out.samples.assign(begin, begin + std::min(count, frames - from) * pcm.channels);
    return out;
}

std::vector<uint8_t> OggPageFlags(const std::vector<uint8_t>& bytes, bool* whole)
{
    std::vector<uint8_t> flags;
    size_t at = 0;
    // A page is a 27-byte header, a table with as many entries as byte 26 says, and a body as long
    // as the entries' sum: entries 255 and 10 make 27 + 2 + 265 = 294 bytes.
    while (at + 27 <= bytes.size() && std::memcmp(&bytes[at], "OggS", 4) == 0) {
        size_t segments = bytes[at + 26];
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            size += bytes[at + 27 + i];
        if (at + size > bytes.size())
            break;
        flags.push_back(bytes[at + 5]);
        at += size;
    }
    // Stopping short of the end means a cut page or foreign bytes. Empty input counts as whole,
    // with no flags.
    if (whole)
        *whole = at == bytes.size();
    return flags;
}

namespace {

struct Energies {
    double signal = 0, noise = 0;
    bool overlapped = false;
};

// Signal and noise power of reference frames [from, to) against the test
// frames `lag` later, as far as the test has them.
Energies Compare(const Pcm& reference, const Pcm& test, long from, long to, int lag)
{
    const long channels = reference.channels;
    const long testFrames = static_cast<long>(test.samples.size()) / channels;
    Energies e;
    // The range is trimmed so that both indexes stay inside the test signal: a lag of -3 starts at
    // frame 3 or later, and a lag of 3 against 100 test frames ends at 97 or earlier.
    long first = std::max(from, -static_cast<long>(lag));
    long end = std::min(to, testFrames - lag);
    if (end <= first)
        return e;
    e.overlapped = true;
    const int16_t* r = reference.samples.data();
    const int16_t* t = test.samples.data();
    const long shift = static_cast<long>(lag) * channels;
    for (long k = first * channels, stop = end * channels; k < stop; ++k) {
        double a = r[k], d = a - t[k + shift];
        e.signal += a * a;
        e.noise += d * d;
    }
    return e;
}

// Without noise the ratio would be infinite, so 200 stands in for it. A signal 10000 times the
// noise gives 40 dB.
double Db(const Energies& e) { return e.noise == 0 ? 200.0 : 10.0 * std::log10(e.signal / e.noise); }

} // namespace

double SnrDb(const Pcm& reference, const Pcm& test, int maxLag)
{
    constexpr double kFailed = -std::numeric_limits<double>::infinity();
    if (reference.samples.empty() || reference.channels <= 0) {
        ADD_FAILURE() << "SnrDb: the reference has no samples";
        return kFailed;
    }
    if (reference.channels != test.channels || reference.rate != test.rate) {
        ADD_FAILURE() << "SnrDb: the signals differ in form: reference " << reference.rate << " Hz, "
                      << reference.channels << " channel(s); test " << test.rate << " Hz, " << test.channels
                      << " channel(s)";
        return kFailed;
    }
    const long refFrames = static_cast<long>(reference.samples.size()) / reference.channels;
    // A wide search over a long signal looks for the lag on a stretch from
    // the middle of the reference, then measures at that lag and its
    // neighbours only.
    constexpr long kWindow = 8192;
    std::vector<int> lags;
    // With maxLag 2000 a full search would pass over the whole signal 4001 times; here those
    // passes cover 8192 frames each, and at most 5 cover everything.
    if (maxLag > 64 && refFrames > 2 * kWindow) {
        long from = (refFrames - kWindow) / 2;
        double bestWindow = -std::numeric_limits<double>::infinity();
        int found = 0;
        for (int lag = -maxLag; lag <= maxLag; ++lag) {
            Energies e = Compare(reference, test, from, from + kWindow, lag);
            if (e.overlapped && e.signal > 0 && Db(e) > bestWindow)
                bestWindow = Db(e), found = lag;
        }
        // If the stretch was silent at every lag, `found` is still 0 and the lags around zero are
        // measured.
        for (int lag = std::max(-maxLag, found - 2); lag <= std::min(maxLag, found + 2); ++lag)
            lags.push_back(lag);
    } else {
        for (int lag = -maxLag; lag <= maxLag; ++lag)
            lags.push_back(lag);
    }
    double best = kFailed;
    // These two tell the failures apart: no lag gave common frames, or some did but the reference
    // was silent there.
    bool overlapped = false, audible = false;
    for (int lag : lags) {
        Energies e = Compare(reference, test, 0, refFrames, lag);
        overlapped = overlapped || e.overlapped;
        if (!e.overlapped || e.signal == 0)
            continue; // nothing to compare against at this lag
        audible = true;
        best = std::max(best, Db(e));
    }
    if (!overlapped)
        ADD_FAILURE() << "SnrDb: the signals do not overlap (reference " << refFrames << " frames, test "
                      << test.samples.size() / static_cast<size_t>(reference.channels) << " frames, lag within +-"
                      << maxLag << ")";
    else if (!audible)
        ADD_FAILURE() << "SnrDb: the reference is silent where the signals overlap";
    return best;
}

} // namespace testing_support

namespace testing_support {

int32_t Settled(const std::function<int32_t()>& read)
{
    using namespace std::chrono_literals;
    auto limit = std::chrono::steady_clock::now() + 2s;
    // Each reading is compared with the one 100 ms before it. A value that keeps moving is
    // returned as last read once the limit has passed.
    int32_t value = read();
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(100ms);
        int32_t now = read();
        if (now == value)
            break;
        value = now;
    }
    return value;
}

double Correlation(const Pcm& a, const Pcm& b)
{
    size_t n = std::min(a.samples.size(), b.samples.size());
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = a.samples[i], y = b.samples[i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // The sums are taken around zero, without subtracting a mean. Scaling cancels out, so a signal
    // against itself at half volume gives about 1, and against its inverse about -1.
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

} // namespace testing_support
