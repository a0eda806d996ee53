// Running the sonomill command as a user would: as a subprocess, with its
// standard output and error captured, on files made in a TempDir; and reading
// what it wrote with ffprobe.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"

namespace cli_test {

using namespace testing_support;

inline std::string Command() { return BinDir() + "sonomill"; }

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Text(const std::string& path)
{
    auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs "sonomill ARGS" (ARGS as the shell reads them) in `dir`, with no
// terminal: stdin from /dev/null, stdout and stderr to files.
inline Outcome Sonomill(const TempDir& dir, const std::string& args, const std::string& prefix = "")
{
    std::string out = dir / ".stdout", err = dir / ".stderr";
    Outcome outcome;
    outcome.code = Run("cd " + Quote(dir.path()) + " && " + prefix + Quote(Command()) + " " + args + " >" + Quote(out) +
                       " 2>" + Quote(err) + " </dev/null");
    outcome.out = Text(out);
    outcome.err = Text(err);
    return outcome;
}

// A copy of the command and its library in `dir`/`to`bin/ and lib/, where
// the command finds the library; without the library's modules.
inline void CopyCommand(const TempDir& dir, const std::string& to = "")
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / (to + "bin"));
    fs::create_directories(dir / (to + "lib"));
    fs::copy_file(Command(), dir / (to + "bin/sonomill"));
    fs::copy_file(fs::path(BinDir()) / "../lib/libsonomill.so.0", dir / (to + "lib/libsonomill.so.0"));
}

// The prefix for Sonomill that runs the command as nobody when the tests run
// as root, whom permissions do not stop; "" otherwise. The checkout may lie
// under a directory nobody may not enter (/root), so nobody runs a copy of
// the command and its library placed in `dir` and reached from it, the
// working directory, by relative paths; sh drops the command path that
// Sonomill passes as its $0. `dir` is made readable by everyone.
inline std::string AsNobody(const TempDir& dir)
{
    ::chmod(dir.path().c_str(), 0755);
    if (::geteuid() != 0)
        return "";
    CopyCommand(dir);
    for (const char* name : {"bin", "lib", "bin/sonomill", "lib/libsonomill.so.0"})
        ::chmod((dir / name).c_str(), 0755);
    return "setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH=lib "
           "sh -c 'exec ./bin/sonomill \"$@\"' ";
}

// The sonames the dynamic loader reports loading (LD_DEBUG=files on stderr:
// "file=libc.so.6 [0];  needed by ...").
inline std::set<std::string> LoadedLibraries(const std::string& stderrText)
{
    std::set<std::string> names;
    std::istringstream lines(stderrText);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("file=");
        if (at == std::string::npos || line.find("needed by") == std::string::npos)
            continue;
        at += 5;
        names.insert(line.substr(at, line.find_first_of(" \t[", at) - at));
    }
    return names;
}

// One stream field (or "format=duration") as ffprobe reports it; "" if none.
inline std::string Ffprobe(const std::string& path, const std::string& entry)
{
    std::string section = entry.find('=') == std::string::npos ? "stream=" + entry : entry;
    std::string out;
    Run("ffprobe -v error -select_streams a:0 -show_entries " + section + " -of default=nw=1:nk=1 " + Quote(path) +
            " 2>/dev/null",
        &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

inline double DurationSeconds(const std::string& path) { return std::atof(Ffprobe(path, "format=duration").c_str()); }

// A test tone of `seconds` at `rate` Hz with `channels` channels.
inline void MakeWav(const std::string& path, int rate, int channels, double seconds)
{
    WriteWav16(path, rate, channels, TestSignal(rate, channels, static_cast<int>(rate * seconds)));
}

// A program started in the background (no shell), by default the command
// with `args`; stdin from /dev/null, stdout to /dev/null and stderr to
// `errPath`. Finish waits for it; a program still running at destruction is
// killed.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& errPath, const std::string& program = Command())
    {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background()
    {
        if (pid > 0 && !finished) {
            ::kill(pid, SIGKILL);
            Finish();
        }
    }
    bool Started() const { return pid > 0; }
    void Signal(int signal) const { ::kill(pid, signal); }
    // True once it has ended, with its exit code in `code`; does not wait.
    bool Ended(int& code)
    {
        int status = 0;
        if (finished || ::waitpid(pid, &status, WNOHANG) != pid)
            return false;
        finished = true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The exit code (128 + signal when killed).
    int Finish()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        finished = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid = -1;
    bool finished = false;
};

// Waits up to `seconds` for `condition`; true when it came.
template <typename Condition>
bool WaitFor(Condition condition, double seconds = 30)
{
    for (int i = 0; i < static_cast<int>(seconds * 200); ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The size of `path` once it has stopped changing (a paused conversion
// finishes the block it was in); -1 if it is gone.
inline long long SettledSize(const std::string& path)
{
    return Settled([&] { return static_cast<int32_t>(FileSize(path)); });
}

// The staging directories (".sonomill-*") in `directory`: where a running
// command converts; none are left once it has ended.
inline std::vector<std::string> StagingDirectories(const std::string& directory)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().filename().string().rfind(".sonomill-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// The temporary file of a `sonomill convert` running into `directory`, in
// its staging directory; "" when there is none.
inline std::string StagedTemporary(const std::string& directory)
{
    for (const auto& staging : StagingDirectories(directory))
        if (FileExists(staging + "/__temp__.wav"))
            return staging + "/__temp__.wav";
    return "";
}

} // namespace cli_test
