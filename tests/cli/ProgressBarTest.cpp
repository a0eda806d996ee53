// What `sonomill convert` draws: under a terminal (script(1) gives it one, tmux
// a screen to read back) a bar with percent, elapsed, time left, speed and
// "paused"; without one a line now and then; nothing with --quiet.
#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

#include "CliTestSupport.h"

using namespace cli_test;

namespace {

// 300 s of 8 kHz mono to 44.1 kHz stereo MP3: a few seconds of work, long
// enough for a signal to find the conversion running on a fast machine.
constexpr double kSeconds = 300;

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override { MakeWav(dir / "long.wav", 8000, 1, kSeconds); }

    std::string ConvertLine(const std::string& more = "") const
    {
        return Quote(Command()) + " convert " + Quote(dir / "long.wav") + " " + Quote(dir / "out.mp3") +
               " --rate 44100 --channels 2 " + more;
    }
    bool Writing() const { return FileSize(StagedTemporary(dir.path())) > 0; }

    // The convert command under script(1), writing `typescript`; the shell
    // writes its pid and becomes the command.
    Background UnderScript(const std::string& typescript) const
    {
        std::string inner = "echo $$ > " + Quote(dir / "pid") + "; exec " + ConvertLine();
        return Background({"-qfec", inner, typescript}, dir / "err.txt", "script");
    }
    // The command's pid, once it is converting; 0 if it never was.
    pid_t ConvertingPid() const
    {
        if (!WaitFor([&] { return Writing() && FileSize(dir / "pid") > 0; }))
            return 0;
        return std::stoi(Text(dir / "pid"));
    }

    TempDir dir;
};

// The states the bar was drawn in: the text between carriage returns, escape
// sequences and script(1)'s own start and end lines removed.
std::vector<std::string> Frames(const std::string& typescript)
{
    std::string plain = std::regex_replace(typescript, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
    std::vector<std::string> frames;
    size_t start = 0;
    for (size_t i = 0; i <= plain.size(); ++i) {
        if (i == plain.size() || plain[i] == '\r' || plain[i] == '\n') {
            std::string frame = plain.substr(start, i - start);
            if (!frame.empty() && frame.rfind("Script started", 0) != 0 && frame.rfind("Script done", 0) != 0)
                frames.push_back(frame);
            start = i + 1;
        }
    }
    return frames;
}

const std::regex kBar(R"(out\.mp3 \[[#.]+\] +(\d+)%  \d\d:\d\d elapsed  (\d\d:\d\d|--:--) left  \d+\.\dx( +paused)?)");

size_t BarCount(const std::string& typescript)
{
    auto frames = Frames(typescript);
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return std::regex_match(f, kBar); }));
}

TEST_F(ProgressBarTest, BarUnderATerminal)
{
    // The bar redraws itself while the conversion runs. A pause holds the
    // conversion, so that the redraws can be counted however fast the
    // machine converts.
    std::string typescript = dir / "typescript";
    Background script = UnderScript(typescript);
    pid_t pid = ConvertingPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return BarCount(Text(typescript)) >= 3; }, 10)) << Text(typescript);
    ::kill(pid, SIGUSR1);
    ASSERT_EQ(script.Finish(), 0);

    auto frames = Frames(Text(typescript));
    int bars = 0, last = -1;
    for (const auto& frame : frames) {
        std::smatch match;
        if (!std::regex_match(frame, match, kBar))
            continue;
        ++bars;
        int percent = std::stoi(match[1]);
        EXPECT_GE(percent, last) << "the bar went back";
        last = percent;
        EXPECT_LT(frame.size(), 80u) << "wider than the terminal: " << frame;
    }
    EXPECT_GE(bars, 4) << Text(typescript); // three or more while paused, the last when done
    EXPECT_EQ(last, 100);
    EXPECT_EQ(Text(typescript).back(), '\n') << "the finished bar stays on its line";
}

TEST_F(ProgressBarTest, Sigusr1ShowsPausedOnTheBar)
{
    std::string typescript = dir / "typescript";
    Background script = UnderScript(typescript);
    pid_t pid = ConvertingPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Text(typescript).find("paused") != std::string::npos; }, 5)) << Text(typescript);
    ::kill(pid, SIGUSR1);
    EXPECT_EQ(script.Finish(), 0);

    auto frames = Frames(Text(typescript));
    size_t lastPaused = frames.size();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].find("paused") != std::string::npos)
            lastPaused = i;
    ASSERT_LT(lastPaused, frames.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(frames[lastPaused], match, kBar)) << frames[lastPaused];
    EXPECT_LT(std::stoi(match[1]), 100);
    ASSERT_TRUE(std::regex_match(frames.back(), match, kBar)) << frames.back();
    EXPECT_EQ(match[1], "100");
    EXPECT_EQ(frames.back().find("paused"), std::string::npos);
}

TEST_F(ProgressBarTest, PKeyTogglesPauseInTmux)
{
    std::string socket = dir / "tmux.sock";
    std::string tmux = "TERM=xterm tmux -S " + Quote(socket) + " ";
    std::string inner = ConvertLine() + "; echo $? > " + Quote(dir / "rc") + "; sleep 30";
    ASSERT_EQ(testing_support::Run(tmux + "new-session -d -x 100 -y 5 " + Quote(inner)), 0);
    auto screen = [&] {
        std::string out;
        testing_support::Run(tmux + "capture-pane -p", &out);
        return out;
    };
    EXPECT_TRUE(WaitFor([&] { return Writing(); }));
    testing_support::Run(tmux + "send-keys p");
    EXPECT_TRUE(WaitFor([&] { return screen().find("paused") != std::string::npos; }, 5)) << screen();
    long long pausedAt = SettledSize(StagedTemporary(dir.path()));
    EXPECT_FALSE(WaitFor([&] { return FileSize(StagedTemporary(dir.path())) != pausedAt; }, 0.4))
        << "the conversion goes on while paused";
    testing_support::Run(tmux + "send-keys p");
    EXPECT_TRUE(WaitFor([&] { return FileSize(dir / "rc") > 0; }, 30));
    std::string last = screen();
    testing_support::Run(tmux + "kill-server");
    EXPECT_EQ(Text(dir / "rc"), "0\n");
    EXPECT_NE(last.find("100%"), std::string::npos) << last;
    EXPECT_EQ(last.find("paused"), std::string::npos) << last;
}

TEST_F(ProgressBarTest, LinesWithoutATerminalAndNothingWhenQuiet)
{
    MakeWav(dir / "short.wav", 8000, 1, 5);
    auto lines = Sonomill(dir, "convert short.wav short.ogg");
    ASSERT_EQ(lines.code, 0);
    EXPECT_EQ(lines.err.find('\r'), std::string::npos);
    EXPECT_EQ(lines.err.find('\x1b'), std::string::npos);
    EXPECT_TRUE(std::regex_search(lines.err, std::regex(R"(^short\.ogg: 100%  \d\d:\d\d elapsed  \d\d:\d\d left  \d+\.\dx\n$)")))
        << lines.err;

    auto quiet = Sonomill(dir, "convert --quiet short.wav quiet.ogg");
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

} // namespace
