// Helpers for the tests: temporary directories, files, running the
// independent tools, and comparing decoded PCM.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the build tree, removed with everything in it when
// the object goes. It also points XDG_DATA_HOME at <dir>/data, so that files
// sent to the Trash land in <dir>/data/Trash/files (set before GIO is used).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return root; }
    std::string operator/(const std::string& name) const { return root + "/" + name; }
    // Names of the files in the Trash, sorted.
    std::vector<std::string> Trash() const;
    // A new empty folder <dir>/<name> for one case of a table, with the
    // Trash emptied (GIO reads the Trash's place once per process, so the
    // cases share it).
    std::string CaseFolder(const std::string& name) const;

private:
    std::string root;
};

std::string FixturePath(const std::string& name);
std::string ModuleDir(); // directory of lame_enc.so and urlmon.so, with a trailing '/'
std::string BinDir();    // directory of the sonomill command, with a trailing '/'

std::vector<uint8_t> ReadFile(const std::string& path);
// The parts one after another.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
long long FileSize(const std::string& path); // -1 if missing

// Runs a shell command line; returns its exit status, and its standard output
// in *output when given. Standard error is passed through.
int Run(const std::string& command, std::string* output = nullptr);
// True when `tool` is on PATH.
bool HaveTool(const std::string& tool);
// Quotes a string for the shell.
std::string Quote(const std::string& text);
// A command line with {in} and {out} replaced by the quoted paths.
std::string Expand(std::string command, const std::string& in, const std::string& out);

std::u16string Utf16(const std::string& text);

// The value `read` gives once it has not changed for 100 ms (at most two
// seconds of waiting): a paused conversion finishes the block it was in, so
// its position settles a moment after Pause returns.
int32_t Settled(const std::function<int32_t()>& read);

// A 16-bit PCM WAV file with a plain 44-byte header.
void WriteWav16(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples);
// A sine sweep of `frames` frames (different per channel), for test material.
std::vector<int16_t> TestSignal(int rate, int channels, int frames);

struct Pcm {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<int16_t> samples; // 16-bit interleaved (8-bit data is widened)
};
// Reads a RIFF/WAVE file of 8- or 16-bit PCM (plain or with other chunks);
// false if it is not one.
bool ReadWav(const std::string& path, Pcm& out);
// Decodes any file to 16-bit PCM WAV with ffmpeg (keeping rate and channels).
bool DecodeWithFfmpeg(const std::string& path, Pcm& out);
// Decodes an Ogg Vorbis file to 16-bit PCM WAV with oggdec (libvorbisfile).
bool DecodeWithOggdec(const std::string& path, Pcm& out);
// The header type flags (byte 5: 1 continued, 2 first, 4 last page) of the
// pages of an Ogg file, in order, as far as whole pages follow each other
// from the start; *whole (when given) tells whether they fill the file.
std::vector<uint8_t> OggPageFlags(const std::vector<uint8_t>& bytes, bool* whole = nullptr);
// Decodes an MPEG audio file with `mpg123 -q --no-gapless <options> -w`
// (keeping rate and channels; encoder delay and padding not trimmed).
bool DecodeWithMpg123(const std::string& path, Pcm& out, const std::string& options = "");
// 16-bit little-endian interleaved PCM bytes as a Pcm.
Pcm Pcm16(const std::vector<uint8_t>& bytes, int rate, int channels);
// `count` frames of `pcm` from frame `from` (as many as it has).
Pcm Slice(const Pcm& pcm, long from, long count);

// Signal-to-noise ratio in dB of `test` against `reference` over their common
// length, after shifting `test` by the lag (within +-maxLag frames) that
// matches best (over a wide search, the lag that matches best on a stretch
// from the middle). Identical signals give 200. A comparison that cannot be made
// (empty or silent reference, different rate or channel count, no overlap at
// any lag) adds a test failure naming it and gives -infinity.
double SnrDb(const Pcm& reference, const Pcm& test, int maxLag = 0);
// Pearson correlation of two signals of the same form, every channel, over
// their common length, without shifting (0 when either is silent): for
// decodes that agree except around a few damaged spots.
double Correlation(const Pcm& a, const Pcm& b);

} // namespace testing_support
