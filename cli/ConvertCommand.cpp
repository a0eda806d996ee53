#include "ConvertCommand.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandLine.h"
#include "ConversionControl.h"
#include "JobSettings.h"
#include "PathText.h"
#include "Preflight.h"
#include "ProgressReporter.h"
#include "StagingDirectory.h"
#include "TagCopier.h"
#include "sonomill.h"

namespace cli {

namespace {

// Whether both paths name one existing file (one device and inode), whatever
// the names: hard links, symbolic links, "./x" and "x".
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int Fail(const std::string& reason)
{
    std::fprintf(stderr, "sonomill: %s\n", reason.c_str());
    return 1;
}

} // namespace

const char* ConvertCommand::Help()
{
    return "usage: sonomill convert SRC DST [options]\n"
           "\n"
           "Converts SRC (WAV, MP3, WMA or Ogg Vorbis, known by its content) to DST; the output\n"
           "kind comes from DST's extension or --to. Defaults come from the source: its rate and channels, 16 bits;\n"
           "a rate the encoder does not take becomes the nearest one it does, and MP3 and WMA\n"
           "mix more than two channels down to stereo (one line on stderr says so); WAV and Ogg\n"
           "Vorbis take up to 64 channels.\n"
           "\n"
           "  -h, --help           this help\n"
           "  --to KIND            wav, mp3, wma or ogg\n"
           "  --rate HZ            output sample rate\n"
           "  --channels N         output channels\n"
           "  --bits 8|16          WAV sample width (default 16)\n"
           "  --bitrate KBPS       MP3 (default 128), Ogg Vorbis nominal, WMA (default 128 or the\n"
           "                       nearest offered)\n"
           "  --mode MODE          MP3: stereo, joint (default), dual or mono (default for mono)\n"
           "  --vbr                MP3 variable bitrate, with --vbr-min KBPS, --vbr-max KBPS,\n"
           "                       --vbr-quality 0-9 (default 4)\n"
           "  --quality 0-9        Ogg Vorbis quality (default 5); --min/--max KBPS with --bitrate\n"
           "  --recycle-source     send the source to the Trash after a finished conversion\n"
           "  --keep-partial       on Ctrl-C keep the part converted so far\n"
           "  --no-tags            do not carry the source's tags and cover picture\n"
           "  --no-gapless         MP3: neither record (CBR) nor remove the encoder delay and padding\n"
           "  --resampler KIND     rate changes: clean (libsoxr, default) or simple (the library's own)\n"
           "  --threads N          MP3: encode on N threads (default: the number of cores; 1: one);\n"
           "                       the file's bytes are the same for every N above 1\n"
           "  --encoder-dir DIR    where lame_enc.so is\n"
           "  --quiet              no progress\n"
           "\n"
           "While it runs: Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) cancels, which the library may\n"
           "take a while to heed; a second one abandons the conversion at once and exits 130.\n"
           "'p' (on a terminal) or SIGUSR1 pauses and resumes.\n"
           "Exit status: 0 done, 1 failed, 2 usage, 130 cancelled.\n";
}

int ConvertCommand::Run(const std::vector<std::string>& words)
{
    CommandLine options = JobSettings::ParseWith(words, {"to"}, {"quiet", "help"}, {{"q", "quiet"}, {"h", "help"}});
    if (options.Has("help")) {
        std::fputs(Help(), stdout);
        return 0;
    }
    if (options.Positional().size() != 2)
        throw UsageError{"convert takes a source and a destination"};
    const std::string source = options.Positional()[0];
    const std::string destination = options.Positional()[1];

    std::optional<Kind> kind;
    if (auto to = options.Text("to")) {
        kind = JobSettings::KindOption(*to);
    } else {
        kind = KindFromPath(destination);
        if (!kind)
            return Fail(destination + ": unsupported output kind (use .wav, .mp3, .wma or .ogg, or --to)");
    }

    // From here on Ctrl-C and SIGUSR1 are held for the conversion.
    ConversionControl control;
    SonomillSourceInfo info{};
    if (auto reason = Preflight::Source(source, info))
        return Fail(*reason);
    JobSettings settings(options, *kind, info);
    if (!settings.refusal.empty())
        return Fail(destination + ": " + settings.refusal);
    if (!settings.notice.empty() && !options.Has("quiet"))
        std::fprintf(stderr, "sonomill: %s: %s\n", destination.c_str(), settings.notice.c_str());
    if (auto reason = Preflight::Destination(destination))
        return Fail(*reason);
    std::string encoderDirectory = Preflight::EncoderDirectory(options.Text("encoder-dir"));
    if (*kind == Kind::Mp3)
        if (auto reason = Preflight::Encoder(encoderDirectory))
            return Fail(*reason);
    if (*kind == Kind::Wma)
        if (auto reason = Preflight::WmaBitrate(settings, options.Has("bitrate")))
            return Fail(destination + ": " + *reason);

    // The library converts into a directory of this command's own, so that
    // other conversions into the same folder do not meet its temporary file;
    // the output is renamed into place at the end. Removed however the
    // command ends, also on a second Ctrl-C.
    StagingDirectory staging(destination, "convert");
    if (!staging.Created())
        return Fail(destination + ": " + staging.Failure());
    control.OnAbandon([&staging] { staging.Remove(); });
    const std::string staged = staging.Staged().string();
    // A conversion onto its own source that recycles it: the library sees
    // the same file at the staged name too, so that it sends the original to
    // the Trash before its place is taken, and keeps it when that fails.
    if (settings.recycleSource && SameFile(source, destination) &&
        ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return Fail(source + ": cannot link it for the conversion onto itself: " + std::strerror(errno));

    std::u16string wideSource = PathText::Wide(source);
    std::u16string wideDestination = PathText::Wide(destination);
    std::u16string wideStaged = PathText::Wide(staged);
    std::u16string wideEncoder = PathText::Wide(encoderDirectory);
    ConvertJob job{};
    settings.Fill(job, wideSource, wideStaged);

    auto style = options.Has("quiet")              ? ProgressReporter::Style::Quiet
                 : ::isatty(STDERR_FILENO) != 0 ? ProgressReporter::Style::Bar
                                                  : ProgressReporter::Style::Lines;
    // Read before converting: --recycle-source takes the source away.
    TagCopier::Tags tags;
    bool tagsRead = !settings.carryTags || TagCopier::Read(source, info.sourceType, tags);

    ProgressReporter progress(style, destination, info.durationMs);
    control.Start([&](bool paused) { progress.SetPaused(paused); });
    if (control.Cancelled()) { // Ctrl-C while the command prepared
        control.Stop();
        std::fputs("sonomill: cancelled\n", stderr);
        return 130;
    }
    progress.Start();
    int32_t result = ConvertFile(&job, wideEncoder.c_str());
    control.Stop();
    // The output appears with its tags: they go onto the staged file. The
    // audio is kept whatever TagLib makes of them.
    std::string untagged;
    if (result == 0 && !tagsRead)
        untagged = source + ": tags not carried: " + TagCopier::ReadFailure();
    else if (result == 0 && settings.carryTags && !TagCopier::Write(staged, *kind, tags))
        untagged = destination + ": tags not written (" + tags.Names() + "): TagLib cannot save the file";
    // Where the library put an output, it is moved into place.
    bool placed = result != -1 && (settings.keepPartial || (result != 1 && result != 2));
    std::string unstaged = placed ? staging.Unstage() : (staging.Remove(), std::string());
    if (!unstaged.empty()) {
        progress.Stop(false, -1);
        return Fail(destination + ": " + unstaged);
    }
    int64_t doneMs = -1;
    if (result == 0 && info.durationMs <= 0) { // the position reached is the output's length
        SonomillSourceInfo written{};
        if (GetSourceInfo(wideDestination.c_str(), &written) == 0)
            doneMs = written.durationMs;
    }
    progress.Stop(result == 0, doneMs);
    if (!untagged.empty() && style != ProgressReporter::Style::Quiet)
        std::fprintf(stderr, "sonomill: warning: %s\n", untagged.c_str());

    if (result == -1) {
        std::string why = staging.Unstaged(GetLastErrorText());
        return Fail(source + ": conversion failed" + (why.empty() ? std::string() : ": " + why));
    }
    if (result == 1 || result == 2) {
        std::fprintf(stderr, "sonomill: %s: cancelled%s\n", source.c_str(),
                     settings.keepPartial ? (", the part converted so far is in " + destination).c_str()
                                          : (", nothing written to " + destination).c_str());
        return 130;
    }
    return 0;
}

} // namespace cli
