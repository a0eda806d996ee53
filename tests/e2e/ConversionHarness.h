// What the fault, bad-input and stress tests share: sources of every kind made
// by independent tools, jobs for every output kind, conversions bounded by a
// watchdog in a child process, and the checks of what a conversion leaves on
// disk (a valid output by ffprobe/ffmpeg, an untouched source, nothing else).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CONVERSION_HARNESS_LEAK_CHECK 1
#endif

#include "TestSupport.h"
#include "sonomill.h"

namespace conversion_harness {

namespace ts = testing_support;

enum class Kind { Wav, Mp3, Ogg, Wma };
inline const Kind kKinds[] = {Kind::Wav, Kind::Mp3, Kind::Ogg, Kind::Wma};

inline const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::Wav: return "wav";
    case Kind::Mp3: return "mp3";
    case Kind::Ogg: return "ogg";
    case Kind::Wma: return "wma";
    }
    return "";
}

// The codec ffprobe names for what we write of each kind.
inline const char* Codec(Kind kind)
{
    switch (kind) {
    case Kind::Wav: return "pcm_s16le";
    case Kind::Mp3: return "mp3";
    case Kind::Ogg: return "vorbis";
    case Kind::Wma: return "wmav2";
    }
    return "";
}

// A source of `kind` at `path` holding `seconds` of the test signal, written
// by WriteWav16, lame, oggenc or ffmpeg (wmav2).
inline bool MakeSource(Kind kind, const std::string& path, double seconds, int rate = 44100, int channels = 2)
{
    const int frames = static_cast<int>(seconds * rate);
    if (kind == Kind::Wav) {
        ts::WriteWav16(path, rate, channels, ts::TestSignal(rate, channels, frames));
        return ts::FileExists(path);
    }
    std::string wav = path + ".source.wav";
    ts::WriteWav16(wav, rate, channels, ts::TestSignal(rate, channels, frames));
    std::string command;
    if (kind == Kind::Mp3)
        command = "lame --quiet -b 128 " + ts::Quote(wav) + " " + ts::Quote(path);
    else if (kind == Kind::Ogg)
        command = "oggenc -Q -q 4 -o " + ts::Quote(path) + " " + ts::Quote(wav);
    else
        command = "ffmpeg -v error -y -i " + ts::Quote(wav) + " -c:a wmav2 -b:a 128k " + ts::Quote(path);
    bool ok = ts::Run(command) == 0;
    std::remove(wav.c_str());
    return ok && ts::FileExists(path);
}

// A job converting `source` to `destination` as `output`: 44100 Hz stereo
// (joint stereo for MP3), MP3 at 128 kbit/s, Ogg at quality 4, WMA at 128 kbit/s.
struct Job {
    std::u16string source, destination;
    ConvertJob job{};

    Job(const std::string& from, const std::string& to, Kind output, uint32_t flags = 0)
        : source(ts::Utf16(from)), destination(ts::Utf16(to))
    {
        job.sourcePath = source.c_str();
        job.destinationPath = destination.c_str();
        job.flags = flags;
        SonomillWaveFormat& format = job.outputFormat;
        format.nSamplesPerSec = 44100;
        format.nChannels = 2;
        switch (output) {
        case Kind::Wav:
            format.wFormatTag = SONOMILL_OUTPUT_WAV;
            format.wBitsPerSample = 16;
            break;
        case Kind::Mp3:
            format.wFormatTag = SONOMILL_OUTPUT_MP3;
            format.nChannels = SONOMILL_MP3_JOINT_STEREO;
            job.mp3Mode = SONOMILL_MP3_JOINT_STEREO;
            job.bitrate = 128;
            break;
        case Kind::Ogg:
            format.wFormatTag = SONOMILL_OUTPUT_OGG;
            format.nAvgBytesPerSec = 4; // quality
            break;
        case Kind::Wma:
            format.wFormatTag = SONOMILL_OUTPUT_WMA;
            format.nAvgBytesPerSec = 128; // kbit/s
            break;
        }
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    int32_t Convert(const std::string& encoderDirectory = ts::ModuleDir())
    {
        std::u16string directory = ts::Utf16(encoderDirectory);
        return ConvertFile(&job, directory.c_str());
    }
};

// FNV-1a over the file's bytes (and 0 for a missing file): a source that
// keeps its fingerprint was not modified.
inline uint64_t Fingerprint(const std::string& path)
{
    if (!ts::FileExists(path))
        return 0;
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : ts::ReadFile(path))
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// The names in a directory, sorted; the Trash's "data" directory left out.
inline std::vector<std::string> Listing(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().filename() != "data")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True when ffprobe finds one audio stream of the codec we write for `kind`
// in the file and ffmpeg decodes all of it without an error; `why` says what
// was wrong otherwise.
inline bool ValidOutput(const std::string& path, Kind kind, std::string* why)
{
    std::string probe;
    int status = ts::Run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " +
                             ts::Quote(path) + " 2>&1",
                         &probe);
    while (!probe.empty() && (probe.back() == '\n' || probe.back() == '\r'))
        probe.pop_back();
    probe = probe.substr(0, probe.find_first_of(",\n")); // side data (a LAME tag's replay gain) follows
    if (status != 0 && kind == Kind::Mp3 && ts::FileSize(path) <= 1441) {
        // An empty source gives a single frame, as `lame` writes for an empty
        // input. ffprobe needs two consecutive frames to recognise MP3, so
        // the frame is probed twice in a row.
        probe.clear();
        status = ts::Run("cat " + ts::Quote(path) + " " + ts::Quote(path) +
                             " | ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 -i pipe: 2>&1",
                         &probe);
        while (!probe.empty() && (probe.back() == '\n' || probe.back() == '\r'))
            probe.pop_back();
        return status == 0 && probe == Codec(kind) ? true : (*why = "not one MP3 frame: " + probe, false);
    }
    if (status != 0 || probe != Codec(kind)) {
        *why = "ffprobe: status " + std::to_string(status) + ", \"" + probe + "\", size " +
               std::to_string(ts::FileSize(path));
        return false;
    }
    std::string errors;
    status = ts::Run("ffmpeg -nostdin -v error -i " + ts::Quote(path) + " -f null - 2>&1", &errors);
    if (status != 0 || !errors.empty()) {
        *why = "ffmpeg decode: status " + std::to_string(status) + ", " + errors;
        return false;
    }
    return true;
}

// What a conversion run in a child process came to.
struct Outcome {
    enum class End { Returned, Crashed, Hung, Leaked, Lost } end = End::Lost;
    int32_t result = -100;
    int signal = 0;
    std::string error; // GetLastErrorText in the child
    std::string note;  // what the body wrote to its note
    std::string Describe() const
    {
        static const char* const kEnds[] = {"returned", "crashed", "hung", "leaked", "lost"};
        return std::string(kEnds[static_cast<int>(end)]) + " result " + std::to_string(result) +
               (signal ? " signal " + std::to_string(signal) : "") + " error \"" + error + "\"" +
               (note.empty() ? "" : " note \"" + note + "\"");
    }
};

// Runs `body` (one conversion; it may start threads and set process limits)
// in a forked child and waits at most `seconds` for it; a child that takes
// longer is killed and reported as hung. A crash in the conversion fails the
// test that ran it, not the test runner. Under AddressSanitizer the child
// also looks for leaks once the body has returned.
inline Outcome RunInChild(const std::function<int32_t(std::string& note)>& body, int seconds = 60)
{
    Outcome outcome;
    int channel[2];
    if (::pipe(channel) != 0)
        return outcome;
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        return outcome;
    if (child == 0) {
        ::close(channel[0]);
        std::string note;
        int32_t result = body(note);
        int leaked = 0;
#ifdef CONVERSION_HARNESS_LEAK_CHECK
        leaked = __lsan_do_recoverable_leak_check();
#endif
        std::string error = GetLastErrorText();
        std::string message = std::to_string(result) + "\n" + error + "\n" + note;
        // Small enough for the pipe's buffer: nobody reads before the exit.
        if (message.size() > 16384)
            message.resize(16384);
        ssize_t ignored = ::write(channel[1], message.data(), message.size());
        (void)ignored;
        ::close(channel[1]);
        std::fflush(nullptr);
        ::_exit(leaked ? 3 : 0);
    }
    ::close(channel[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    bool ended = false;
    while (!ended) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            ended = true;
        } else if (done < 0 && errno != EINTR) {
            break;
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.end = Outcome::End::Hung;
            ::close(channel[0]);
            return outcome;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string message;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    if (!ended)
        return outcome;
    if (WIFSIGNALED(status)) {
        outcome.end = Outcome::End::Crashed;
        outcome.signal = WTERMSIG(status);
        return outcome;
    }
    size_t first = message.find('\n');
    size_t second = first == std::string::npos ? std::string::npos : message.find('\n', first + 1);
    if (second == std::string::npos) {
        outcome.end = Outcome::End::Crashed; // died before reporting (an exit from inside)
        return outcome;
    }
    outcome.result = std::atoi(message.substr(0, first).c_str());
    outcome.error = message.substr(first + 1, second - first - 1);
    outcome.note = message.substr(second + 1);
    outcome.end = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? Outcome::End::Leaked : Outcome::End::Returned;
    return outcome;
}

// Starts the conversion of `job` on a thread of its own, waits until it
// reports progress, pauses it, runs `fault` while it is held, resumes it
// and waits for the result. The note says "late" when the conversion ended
// before it could be held (the fault then missed it).
inline int32_t RunWithFaultInProgress(Job& job, const std::function<void()>& fault, std::string& note)
{
    std::atomic<int32_t> result{-100};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = job.Convert();
        done = true;
    });
    while (GetFileStatus() == 0 && !done)
        std::this_thread::yield();
    if (!done && Pause() == 1) {
        int32_t at = GetFileStatus();
        fault();
        note = "held at " + std::to_string(at) + " ms";
        Pause();
    } else {
        note = "late";
    }
    worker.join();
    return result;
}

} // namespace conversion_harness
