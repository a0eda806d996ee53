// The sonomill command: convert, probe and batch over libsonomill's exports.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BatchCommand.h"
#include "CommandLine.h"
#include "ConvertCommand.h"
#include "ProbeCommand.h"

#ifndef SONOMILL_VERSION
#define SONOMILL_VERSION "0"
#endif

namespace {

const char* kUsage = "usage: sonomill <command> [options]\n"
                     "\n"
                     "  convert SRC DST [options]            convert one file\n"
                     "  probe FILE... [--json]               describe sources\n"
                     "  batch -o OUTDIR --to KIND SRC...     convert many files in parallel\n"
                     "\n"
                     "'sonomill <command> --help' tells more; 'sonomill --version' the version.\n";

int RunCommand(const std::string& command, const std::vector<std::string>& words)
{
    if (command == "convert")
        return cli::ConvertCommand::Run(words);
    if (command == "probe")
        return cli::ProbeCommand::Run(words);
    if (command == "batch")
        return cli::BatchCommand::Run(words);
    throw cli::UsageError{"unknown command '" + command + "'"};
}

// What went to stdout must all have been written (a full disk, a closed
// pipe): a listing cut short is a failure.
int Written(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    std::fprintf(stderr, "sonomill: cannot write the standard output%s%s\n", errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe on stdout or stderr is a write error (EPIPE), not the
    // end of the command: a conversion under way finishes and cleans up.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = words.front();
    words.erase(words.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return Written(0);
    }
    if (command == "--version") {
        std::printf("sonomill %s\n", SONOMILL_VERSION);
        return Written(0);
    }
    try {
        return Written(RunCommand(command, words));
    } catch (const cli::UsageError& error) {
        bool known = command == "convert" || command == "probe" || command == "batch";
        std::fprintf(stderr, "sonomill: %s\n(see 'sonomill %s%s--help')\n", error.message.c_str(),
                     known ? command.c_str() : "", known ? " " : "");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sonomill: %s\n", error.what());
        return 1;
    }
}
