#include "ConversionControl.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "sonomill.h"

namespace cli {

namespace {

// Sent by Stop to the listening thread so that it ends at once rather than
// at the end of its wait; it means nothing else.
int WakeSignal() { return SIGRTMIN; }

sigset_t ControlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT); // Ctrl-\ would otherwise leave the staging directory
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, WakeSignal());
    return set;
}

// The keys are read only when the command owns the terminal: a background
// job that changed the terminal's mode or read from it would be stopped.
bool OwnsTerminal()
{
    return ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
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
    // Signals that came while the command prepared are taken now, so that a
    // Ctrl-C at that time stops the command before the conversion starts.
    sigset_t set = ControlSignals();
    timespec now{0, 0};
    for (int signal; (signal = sigtimedwait(&set, nullptr, &now)) > 0;)
        TakeSignal(signal);
    running = true;
    bool ownsTerminal = OwnsTerminal();
    if (ownsTerminal) {
        savedTerminal = new termios{};
        if (tcgetattr(STDIN_FILENO, savedTerminal) == 0) {
            termios raw = *savedTerminal;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO)); // ISIG stays: Ctrl-C still signals
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            terminalChanged = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    // The terminal is set before the listening thread starts, which may
    // restore it when it ends the command.
    signals = std::thread([this] { SignalLoop(); });
    if (ownsTerminal)
        keys = std::thread([this] { KeyLoop(); });
}

void ConversionControl::Stop()
{
    if (!running.exchange(false))
        return;
    if (signals.joinable()) {
        pthread_kill(signals.native_handle(), WakeSignal());
        signals.join();
    }
    if (keys.joinable())
        keys.join();
    if (terminalChanged)
        tcsetattr(STDIN_FILENO, TCSANOW, savedTerminal);
    terminalChanged = false;
}

void ConversionControl::TakeSignal(int signal)
{
    if (signal == SIGUSR1)
        wantPaused.fetch_xor(1);
    else if (signal > 0 && signal != WakeSignal()) {
        cancelled = true;
        if (++cancels >= 2 && running)
            Abandon();
    }
}

void ConversionControl::Abandon()
{
    if (onAbandon)
        onAbandon();
    if (terminalChanged)
        tcsetattr(STDIN_FILENO, TCSANOW, savedTerminal);
    std::fputs("\nsonomill: cancelled\n", stderr);
    std::fflush(stderr);
    ::_exit(130);
}

void ConversionControl::Apply()
{
    if (cancelled) {
        // Repeated: one made before the stages started would be forgotten.
        Cancel(1);
        return;
    }
    // A pause reaches only the stages that exist; progress shows that the
    // whole chain has started.
    if ((wantPaused.load() == 1) != paused && GetFileStatus() > 0) {
        paused = Pause() == 1;
        if (onPause)
            onPause(paused);
    }
}

void ConversionControl::SignalLoop()
{
    sigset_t set = ControlSignals();
    timespec wait{0, 50 * 1000 * 1000};
    while (running) {
        TakeSignal(sigtimedwait(&set, nullptr, &wait));
        Apply();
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
            ::usleep(100000); // end of input: nothing more to read, but keep the loop calm
            continue;
        }
        if (key == 'p' || key == 'P')
            wantPaused.fetch_xor(1);
    }
}

} // namespace cli
