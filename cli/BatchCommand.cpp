#include "BatchCommand.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CommandLine.h"
#include "JobSettings.h"
#include "OutputKind.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

bool IsSource(const fs::path& path)
{
    auto kind = KindFromName(path.extension().string());
    return kind.has_value();
}

struct Worker {
    pid_t pid = -1;
    int errors = -1; // read end of the child's stderr
    std::string text;
    size_t item = 0;
};

// Starts `sonomill convert` for one item with its stderr on a pipe.
Worker Launch(const std::vector<std::string>& arguments, size_t item)
{
    Worker worker;
    worker.item = item;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return worker;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::fprintf(stderr, "cannot start a worker: %s\n", std::strerror(errno));
        ::_exit(1);
    }
    ::close(pipeEnds[1]);
    if (pid < 0) {
        ::close(pipeEnds[0]);
        return worker;
    }
    worker.pid = pid;
    worker.errors = pipeEnds[0];
    return worker;
}

std::string LastLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    auto newline = text.find_last_of('\n');
    std::string line = newline == std::string::npos ? text : text.substr(newline + 1);
    if (line.rfind("sonomill: ", 0) == 0)
        line.erase(0, 10);
    return line.empty() ? "failed" : line;
}

} // namespace

const char* BatchCommand::Help()
{
    return "usage: sonomill batch -o OUTDIR --to KIND [-j N] [--overwrite] [options] SRC...\n"
           "\n"
           "Converts every .wav, .mp3, .wma and .ogg file among SRC (directories recursively) to\n"
           "KIND, mirroring each directory's tree under OUTDIR. Existing outputs are skipped unless\n"
           "--overwrite. N worker processes (default: the number of cores). The conversion options\n"
           "are those of 'sonomill convert'. Prints one progress line and a summary; exit status 1\n"
           "if any file failed, 130 when interrupted.\n";
}

std::vector<BatchCommand::Item> BatchCommand::Plan(const std::vector<std::string>& sources,
                                                   const std::string& outputDirectory, const std::string& extension,
                                                   bool overwrite)
{
    std::vector<Item> items;
    auto add = [&](const fs::path& file, const fs::path& relative) {
        fs::path destination = fs::path(outputDirectory) / relative;
        destination.replace_extension(extension);
        items.push_back({file.string(), destination.string(), ""});
    };
    for (const auto& source : sources) {
        std::error_code error;
        if (fs::is_directory(source, error)) {
            std::vector<fs::path> files;
            for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, error);
                 it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (error)
                    break;
                if (it->is_regular_file(error) && IsSource(it->path()))
                    files.push_back(it->path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
                add(file, fs::relative(file, source, error));
        } else {
            Item item{source, (fs::path(outputDirectory) / fs::path(source).filename()).replace_extension(extension).string(), ""};
            if (!fs::exists(source, error))
                item.skipReason = "no such file";
            items.push_back(item);
        }
    }
    std::map<std::string, std::string> claimed;
    for (auto& item : items) {
        if (!item.skipReason.empty())
            continue;
        auto [at, fresh] = claimed.emplace(fs::weakly_canonical(item.destination).string(), item.source);
        std::error_code error;
        if (!fresh)
            item.skipReason = "same output as " + at->second;
        else if (!overwrite && fs::exists(item.destination, error))
            item.skipReason = "output exists (use --overwrite)";
    }
    return items;
}

int BatchCommand::Run(const std::vector<std::string>& words)
{
    std::set<std::string> valued(JobSettings::ValuedOptions().begin(), JobSettings::ValuedOptions().end());
    valued.insert({"output", "to", "jobs"});
    std::set<std::string> flags(JobSettings::FlagOptions().begin(), JobSettings::FlagOptions().end());
    flags.insert({"overwrite", "quiet", "help"});
    CommandLine options(words, valued, flags, {{"o", "output"}, {"j", "jobs"}, {"q", "quiet"}, {"h", "help"}});
    if (options.Has("help")) {
        std::fputs(Help(), stdout);
        return 0;
    }
    auto output = options.Text("output");
    auto to = options.Text("to");
    if (!output || !to)
        throw UsageError{"batch needs -o OUTDIR and --to KIND"};
    auto kind = KindFromName(*to);
    if (!kind)
        throw UsageError{"--to takes wav, mp3, wma or ogg, not '" + *to + "'"};
    if (options.Positional().empty())
        throw UsageError{"batch takes one or more sources"};
    long jobs = options.Number("jobs", 1, 256).value_or(std::max(1u, std::thread::hardware_concurrency()));
    bool quiet = options.Has("quiet");

    // What each worker is told besides its two paths.
    std::vector<std::string> passOn = {"--to", KindName(*kind), "--quiet"};
    for (const auto& name : JobSettings::ValuedOptions())
        if (auto value = options.Text(name))
            passOn.insert(passOn.end(), {"--" + name, *value});
    for (const auto& name : JobSettings::FlagOptions())
        if (options.Has(name))
            passOn.push_back("--" + name);

    std::vector<Item> items = Plan(options.Positional(), *output, std::string(".") + KindName(*kind), options.Has("overwrite"));
    std::vector<std::string> failures(items.size());
    size_t done = 0, skipped = 0, failed = 0, next = 0;
    bool terminal = ::isatty(STDERR_FILENO) != 0;
    auto report = [&](bool final) {
        if (quiet)
            return;
        std::fprintf(stderr, "%sbatch: %zu/%zu  done %zu, skipped %zu, failed %zu%s", terminal ? "\r" : "",
                     done + skipped + failed, items.size(), done, skipped, failed, terminal && !final ? "\033[K" : "\n");
        std::fflush(stderr);
    };

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::vector<Worker> running;
    for (;;) {
        while (!interrupted && static_cast<long>(running.size()) < jobs && next < items.size()) {
            size_t i = next++;
            if (!items[i].skipReason.empty()) {
                ++skipped;
                report(false);
                continue;
            }
            std::error_code error;
            fs::create_directories(fs::path(items[i].destination).parent_path(), error);
            std::vector<std::string> arguments = {"sonomill", "convert", items[i].source, items[i].destination};
            arguments.insert(arguments.end(), passOn.begin(), passOn.end());
            Worker worker = Launch(arguments, i);
            if (worker.pid < 0) {
                failures[i] = "cannot start a worker";
                ++failed;
                continue;
            }
            running.push_back(worker);
        }
        if (running.empty())
            break;
        std::vector<pollfd> pipes;
        for (const auto& w : running)
            pipes.push_back({w.errors, POLLIN, 0});
        ::poll(pipes.data(), pipes.size(), 200);
        for (size_t k = 0; k < running.size();) {
            Worker& w = running[k];
            char chunk[4096];
            ssize_t n = (pipes[k].revents & (POLLIN | POLLHUP)) ? ::read(w.errors, chunk, sizeof chunk) : -1;
            if (n > 0) {
                w.text.append(chunk, static_cast<size_t>(n));
                ++k;
                continue;
            }
            if (n == 0) { // the worker closed its stderr: it has ended
                int status = 0;
                ::waitpid(w.pid, &status, 0);
                ::close(w.errors);
                int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                if (code == 0) {
                    ++done;
                } else {
                    ++failed;
                    failures[w.item] = code == 130 ? "cancelled" : LastLine(w.text);
                }
                report(false);
                running.erase(running.begin() + static_cast<long>(k));
                pipes.erase(pipes.begin() + static_cast<long>(k));
                continue;
            }
            ++k;
        }
        if (interrupted)
            for (const auto& w : running)
                ::kill(w.pid, SIGINT);
    }
    report(true);
    if (!quiet) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (!failures[i].empty())
                std::fprintf(stderr, "failed  %s: %s\n", items[i].source.c_str(), failures[i].c_str());
            else if (!items[i].skipReason.empty())
                std::fprintf(stderr, "skipped %s: %s\n", items[i].source.c_str(), items[i].skipReason.c_str());
        }
        std::fprintf(stderr, "%zu done, %zu skipped, %zu failed\n", done, skipped, failed);
    }
    if (interrupted)
        return 130;
    return failed ? 1 : 0;
}

} // namespace cli
