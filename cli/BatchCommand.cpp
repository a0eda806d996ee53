#include "BatchCommand.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "BatchShard.h"
#include "CommandLine.h"
#include "JobList.h"
#include "JobSettings.h"
#include "OutputKind.h"
#include "SourceExtensions.h"
#include "StagingDirectory.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// How many interrupts came; each is passed on to every worker once (a
// worker's second one makes it give up at once, losing --keep-partial).
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = interrupted + 1; }

bool IsSource(const fs::path& path) { return SourceExtensions::Names(path.filename().string()); }

struct Worker {
    pid_t pid = -1;
    int errors = -1; // read end of the child's stderr
    std::string text;
    size_t item = 0;
    std::shared_ptr<StagingDirectory> staging; // the worker's own directory beside the destination
    int interruptsPassed = 0;
};

// Starts `sonomill convert` for one item with its stderr on a pipe.
Worker Launch(const std::vector<std::string>& arguments, size_t item)
{
    Worker worker;
    worker.item = item;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) // later workers must not hold this pipe open
        return worker;
    pid_t pid = ::fork();
    if (pid == 0) {
        // A process group of its own: a Ctrl-C at the terminal reaches the
        // batch, which passes it on, rather than every worker besides.
        ::setpgid(0, 0);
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

// ".wav, .wave, ... and .oga", the extensions sources are picked by.
std::string ExtensionList()
{
    std::string list;
    for (auto row = SourceExtensions::begin(); row != SourceExtensions::end(); ++row)
        list += std::string(list.empty() ? "" : row + 1 == SourceExtensions::end() ? " and " : ", ") + row->extension;
    return list;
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

std::string BatchCommand::Help()
{
    return "usage: sonomill batch -o OUTDIR --to KIND [-j N] [--overwrite] [--shard K/N]\n"
           "                      [--print-jobs [-0]] [options] SRC...\n"
           "\n"
           "Converts every " + ExtensionList() + " file among SRC\n"
           "(directories recursively) to KIND, mirroring each directory's tree under OUTDIR; each\n"
           "file's content decides how it is read. Existing outputs are skipped unless\n"
           "--overwrite. N worker processes (default: the number of cores). The conversion options\n"
           "are those of 'sonomill convert' (but --threads defaults to 1). Prints one progress line\n"
           "and a summary; exit status 1 if any file (or directory that cannot be read) failed, 130\n"
           "when interrupted.\n"
           "\n"
           "  -h, --help           this help\n"
           "  -o, --output OUTDIR  where the outputs go\n"
           "  --to KIND            wav, mp3, wma or ogg\n"
           "  -j, --jobs N         worker processes\n"
           "  --overwrite          convert also where the output exists\n"
           "  --shard K/N          only the K-th of N shares (K from 1 to N): the files whose output\n"
           "                       path under OUTDIR hashes (FNV-1a of its bytes) to K-1 mod N; the\n"
           "                       same arguments on N machines convert every file exactly once\n"
           "  --print-jobs         convert nothing; print one shell command per file instead,\n"
           "                         mkdir -p -- 'DIR' && 'SONOMILL' convert OPTIONS -- 'SRC' 'DST'\n"
           "                       with absolute paths, for GNU parallel or a job array\n"
           "  -0, --null           with --print-jobs, end each command with NUL, not newline\n"
           "  -q, --quiet          no progress or summary (failures are still listed)\n";
}

std::vector<BatchCommand::Item> BatchCommand::Plan(const std::vector<std::string>& sources,
                                                   const std::string& outputDirectory, const std::string& extension,
                                                   bool overwrite)
{
    std::vector<Item> items;
    std::error_code error;
    // Outputs of an earlier run under a source directory are not sources.
    fs::path outputTree = fs::weakly_canonical(outputDirectory, error);
    for (const auto& source : sources) {
        if (fs::is_directory(source, error)) {
            std::vector<fs::path> files;
            // A directory that cannot be read is a failed item; the walk
            // goes on past it.
            std::vector<Item> unread;
            auto readable = [&](const fs::path& directory) {
                std::error_code opening;
                fs::directory_iterator probe(directory, opening);
                if (opening)
                    unread.push_back({directory.string(), "", "", "cannot read the directory: " + opening.message()});
                return !opening;
            };
            if (readable(source)) {
                auto it = fs::recursive_directory_iterator(source, error);
                for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                    std::error_code statting;
                    if (it->is_directory(statting)) {
                        bool entered = !it->is_symlink(statting); // links to directories are not followed
                        if (fs::weakly_canonical(it->path(), statting) == outputTree ||
                            (entered && !readable(it->path())))
                            it.disable_recursion_pending();
                        continue;
                    }
                    if (it->is_regular_file(statting) && IsSource(it->path()))
                        files.push_back(it->path());
                }
                if (error) // the walk stopped: what it has not reached is left out
                    unread.push_back({source, "", "", "cannot read the directory to its end: " + error.message()});
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                fs::path destination = fs::path(outputDirectory) / fs::relative(file, source, error);
                items.push_back({file.string(), destination.replace_extension(extension).string(), "", ""});
            }
            items.insert(items.end(), unread.begin(), unread.end());
        } else {
            fs::path destination = fs::path(outputDirectory) / fs::path(source).filename();
            Item item{source, destination.replace_extension(extension).string(), "", ""};
            if (!fs::exists(source, error))
                item.failure = "no such file";
            items.push_back(item);
        }
    }
    std::map<std::string, std::string> claimed;
    for (auto& item : items) {
        if (!item.failure.empty())
            continue;
        auto [at, fresh] = claimed.emplace(fs::weakly_canonical(item.destination, error).string(), item.source);
        if (!fresh)
            item.skipReason = "same output as " + at->second;
        else if (!overwrite && fs::exists(item.destination, error))
            item.skipReason = "output exists (use --overwrite)";
    }
    return items;
}

int BatchCommand::Run(const std::vector<std::string>& words)
{
    CommandLine options =
        JobSettings::ParseWith(words, {"output", "to", "jobs", "shard"}, {"overwrite", "quiet", "help", "print-jobs", "null"},
                               {{"o", "output"}, {"j", "jobs"}, {"q", "quiet"}, {"h", "help"}, {"0", "null"}});
    if (options.Has("help")) {
        std::fputs(Help().c_str(), stdout);
        return 0;
    }
    auto output = options.Text("output");
    auto to = options.Text("to");
    if (!output || !to)
        throw UsageError{"batch needs -o OUTDIR and --to KIND"};
    const Kind kind = JobSettings::KindOption(*to);
    if (options.Positional().empty())
        throw UsageError{"batch takes one or more sources"};
    long jobs = options.Number("jobs", 1, 256).value_or(std::max(1u, std::thread::hardware_concurrency()));
    bool quiet = options.Has("quiet");
    BatchShard shard = options.Has("shard") ? BatchShard::Parse(*options.Text("shard")) : BatchShard();
    bool printJobs = options.Has("print-jobs");
    if (options.Has("null") && !printJobs)
        throw UsageError{"-0 goes with --print-jobs"};
    // The job options are checked once here rather than failing in every
    // worker; the source-dependent defaults are each worker's. Whether the
    // encoder takes --rate is known here only where it cannot depend on the
    // source's channels; otherwise each worker decides for its file.
    SonomillSourceInfo typical{};
    typical.sampleRate = 44100;
    typical.channels = 2;
    JobSettings checked(options, kind, typical);
    bool channelsKnown = kind == Kind::Mp3 || options.Has("channels") || options.Has("mode");
    if (!checked.refusal.empty() && channelsKnown) // no file could be converted so
        throw UsageError{"--rate " + *options.Text("rate") + ": " + checked.refusal};

    std::error_code error;
    if (!printJobs) // the printed jobs make their directories where they run
        fs::create_directories(*output, error);
    if (!printJobs && !fs::is_directory(*output, error)) {
        std::fprintf(stderr, "sonomill: %s: cannot create the output directory%s%s\n", output->c_str(),
                     error ? ": " : "", error ? error.message().c_str() : "");
        return 1;
    }

    // What each worker is told besides its two paths, which follow "--".
    std::vector<std::string> passOn = {"--to", KindName(kind)};
    for (const auto& name : JobSettings::ValuedOptions())
        if (auto value = options.Text(name))
            passOn.insert(passOn.end(), {"--" + name, *value});
    for (const auto& name : JobSettings::FlagOptions())
        if (options.Has(name))
            passOn.push_back("--" + name);
    // The workers already share the cores out by file.
    if (!options.Has("threads"))
        passOn.insert(passOn.end(), {"--threads", "1"});

    std::vector<Item> items = Plan(options.Positional(), *output, std::string(".") + KindName(kind), options.Has("overwrite"));
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Item& item) { // an unread directory (no output) is every share's
                                   return !item.destination.empty() &&
                                          !shard.Holds(fs::path(item.destination).lexically_relative(*output).string());
                               }),
                items.end());
    if (printJobs) {
        if (quiet)
            passOn.push_back("--quiet");
        return JobList::Print(items, passOn, options.Has("null"), quiet, stdout);
    }
    passOn.insert(passOn.end(), {"--quiet", "--"});
    size_t done = 0, skipped = 0, failed = 0, next = 0;
    bool terminal = ::isatty(STDERR_FILENO) != 0;
    auto started = std::chrono::steady_clock::now();
    std::vector<Worker> running;
    size_t reported = 0; // files finished at the last line written when not on a terminal
    auto report = [&](bool final) {
        size_t finished = done + skipped + failed;
        if (quiet || (!terminal && finished == reported))
            return;
        reported = finished;
        long seconds = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
        std::fprintf(stderr, "%sbatch: %zu/%zu files  done %zu, skipped %zu, failed %zu, running %zu  %02ld:%02ld%s",
                     terminal ? "\r" : "", done + skipped + failed, items.size(), done, skipped, failed,
                     running.size(), seconds / 60, seconds % 60, terminal && !final ? "\033[K" : "\n");
        std::fflush(stderr);
    };

    // Every signal that would end the batch is passed on instead: the
    // workers, in process groups of their own, would otherwise go on and
    // leave their directories under OUTDIR.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);

    for (;;) {
        while (!interrupted && static_cast<long>(running.size()) < jobs && next < items.size()) {
            size_t i = next++;
            if (!items[i].failure.empty() || !items[i].skipReason.empty()) {
                ++(items[i].failure.empty() ? skipped : failed);
                report(false);
                continue;
            }
            fs::create_directories(fs::path(items[i].destination).parent_path(), error);
            auto staging = std::make_shared<StagingDirectory>(items[i].destination, "batch");
            if (!staging->Created()) {
                items[i].failure = staging->Failure();
                ++failed;
                report(false);
                continue;
            }
            std::vector<std::string> arguments = {"sonomill", "convert"};
            arguments.insert(arguments.end(), passOn.begin(), passOn.end());
            arguments.insert(arguments.end(), {items[i].source, staging->Staged().string()});
            Worker worker = Launch(arguments, i);
            worker.staging = staging;
            if (worker.pid < 0) {
                items[i].failure = std::string("cannot start a worker: ") + std::strerror(errno);
                staging->Remove();
                ++failed;
                report(false);
                continue;
            }
            running.push_back(worker);
            report(false);
        }
        if (running.empty())
            break;
        std::vector<pollfd> pipes;
        for (const auto& w : running)
            pipes.push_back({w.errors, POLLIN, 0});
        bool owed = std::any_of(running.begin(), running.end(),
                                [](const Worker& w) { return w.interruptsPassed < interrupted; });
        ::poll(pipes.data(), pipes.size(), owed ? 50 : 1000);
        for (size_t k = 0; k < running.size();) {
            Worker& w = running[k];
            char chunk[4096];
            ssize_t n = (pipes[k].revents & (POLLIN | POLLHUP | POLLERR)) ? ::read(w.errors, chunk, sizeof chunk) : -1;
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
                // A finished output, or a stopped one kept by --keep-partial.
                std::string unstaged = w.staging->Unstage();
                if (code == 0 && !unstaged.empty()) {
                    ++failed;
                    items[w.item].failure = unstaged;
                } else if (code == 0) {
                    ++done;
                } else {
                    ++failed;
                    // The worker names its staged output; the user knows the destination.
                    std::string why = code == 130 ? "cancelled" : w.staging->Unstaged(LastLine(w.text));
                    const std::string& source = items[w.item].source;
                    if (why.rfind(source + ": ", 0) == 0) // the summary names the file already
                        why.erase(0, source.size() + 2);
                    items[w.item].failure = why;
                }
                running.erase(running.begin() + static_cast<long>(k));
                pipes.erase(pipes.begin() + static_cast<long>(k));
                report(false);
                continue;
            }
            ++k;
        }
        // One per pass: two sent at once may arrive as one, and a quick
        // second interrupt would then not make the worker give up.
        for (auto& w : running)
            if (w.interruptsPassed < interrupted) {
                ::kill(w.pid, SIGINT);
                ++w.interruptsPassed;
            }
        if (terminal)
            report(false); // the clock moves on
    }
    report(true);
    // Failures are listed even when quiet; the rest of the summary is not.
    for (const auto& item : items) {
        if (!item.failure.empty())
            std::fprintf(stderr, "failed  %s: %s\n", item.source.c_str(), item.failure.c_str());
        else if (!item.skipReason.empty() && !quiet)
            std::fprintf(stderr, "skipped %s: %s\n", item.source.c_str(), item.skipReason.c_str());
    }
    size_t notStarted = items.size() - next;
    if (!quiet)
        std::fprintf(stderr, "%zu done, %zu skipped, %zu failed%s\n", done, skipped, failed,
                     notStarted ? (", " + std::to_string(notStarted) + " not started").c_str() : "");
    if (interrupted)
        return 130;
    return failed ? 1 : 0;
}

} // namespace cli
