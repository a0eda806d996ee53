#include "ConversionControl.h"

#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "sonomill.h"

namespace cli {

namespace {

sigset_t ControlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

} // namespace

ConversionControl::ConversionControl()
{
    sigset_t set = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ConversionControl::~ConversionControl()
{
    Stop();
    delete savedTerminal;
}

void ConversionControl::Start(std::function<void(bool)> pauseListener)
{
    onPause = std::move(pauseListener);
    running = true;
    signals = std::thread([this] { SignalLoop(); });
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) {
        savedTerminal = new termios{};
        if (tcgetattr(STDIN_FILENO, savedTerminal) == 0) {
            termios raw = *savedTerminal;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            terminalChanged = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
        keys = std::thread([this] { KeyLoop(); });
    }
}

void ConversionControl::Stop()
{
    if (!running.exchange(false))
        return;
    if (signals.joinable())
        signals.join();
    if (keys.joinable())
        keys.join();
    if (terminalChanged)
        tcsetattr(STDIN_FILENO, TCSANOW, savedTerminal);
    terminalChanged = false;
}

void ConversionControl::SignalLoop()
{
    sigset_t set = ControlSignals();
    timespec wait{0, 100 * 1000 * 1000};
    while (running) {
        int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) {
            cancelled = true;
            Cancel(1);
        } else if (signal == SIGUSR1) {
            bool paused = Pause() == 1;
            if (onPause)
                onPause(paused);
        }
    }
}

void ConversionControl::KeyLoop()
{
    while (running) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0)
            continue;
        char key = 0;
        if (::read(STDIN_FILENO, &key, 1) != 1) {
            ::usleep(100000);
            continue;
        }
        if (key == 'p' || key == 'P') {
            bool paused = Pause() == 1;
            if (onPause)
                onPause(paused);
        }
    }
}

} // namespace cli
