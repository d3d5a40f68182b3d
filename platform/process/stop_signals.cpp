#include "platform/process/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace process {
namespace {

// Ctrl-C, Ctrl-\, a service manager's stop, a closed terminal; and the signals whose default
// would end the program without a word although nothing in it uses them: an alarm (timeout -s
// ALRM, a script's own alarm) and the two user signals, sent by a script or a log rotator that
// took the program for another. Killed, the program would leave its serial port in exclusive
// mode, barred to every later open until the device is plugged again; stopped, it gives the
// port back and says what it did so far.
constexpr std::array kSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2};

// The write end of the pipe, for the handler; -1 while no object holds the signals. Atomic and
// lock-free, so that a handler may read it.
std::atomic<int> g_pipe_write{-1};
std::atomic<bool> g_held{false};
// The dispositions found at construction, put back at destruction; a signal found ignored is
// neither taken nor put back.
std::array<struct sigaction, kSignals.size()> g_saved{};
std::array<bool, kSignals.size()> g_taken{};

// No signal has the number 0: the watcher's cue to end.
constexpr unsigned char kFinish = 0;

extern "C" void on_stop_signal(int signal) {
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: the ones in it stop the run already.
    if (const int fd = g_pipe_write.load(); fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved_errno;
}

}  // namespace

StopOnSignals::StopOnSignals(std::stop_source source) : source_(std::move(source)) {
    if (g_held.exchange(true)) {
        throw std::logic_error("the stop signals are held by another StopOnSignals");
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_held = false;
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    pipe_read_ = fds[0];
    pipe_write_ = fds[1];
    try {
        watcher_ = std::thread(&StopOnSignals::watch, this);
    } catch (...) {
        ::close(pipe_read_);
        ::close(pipe_write_);
        g_held = false;
        throw;
    }
    g_pipe_write = pipe_write_;
    struct sigaction take {};
    take.sa_handler = on_stop_signal;
    sigemptyset(&take.sa_mask);
    // Whatever the program was doing when the signal came goes on (a write of a row, a poll
    // that the serial layer restarts); the stop reaches it through the token.
    take.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &g_saved[i]);
        g_taken[i] = (g_saved[i].sa_flags & SA_SIGINFO) != 0 || g_saved[i].sa_handler != SIG_IGN;
        if (g_taken[i]) {
            ::sigaction(kSignals[i], &take, nullptr);
        }
    }
}

StopOnSignals::~StopOnSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (g_taken[i]) {
            ::sigaction(kSignals[i], &g_saved[i], nullptr);
        }
    }
    // From here on no handler of ours starts; one that started before the dispositions went
    // back still finds the pipe open, since the watcher has to read the cue below first.
    const unsigned char finish = kFinish;
    while (::write(pipe_write_, &finish, 1) != 1) {
        pollfd room{pipe_write_, POLLOUT, 0};
        ::poll(&room, 1, -1);
    }
    watcher_.join();
    g_pipe_write = -1;
    ::close(pipe_read_);
    ::close(pipe_write_);
    g_held = false;
}

void StopOnSignals::watch() {
    for (;;) {
        pollfd ready{pipe_read_, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
            return;
        }
        unsigned char number = kFinish;
        if (::read(pipe_read_, &number, 1) != 1) {
            continue;
        }
        if (number == kFinish) {
            return;
        }
        source_.request_stop();
    }
}

}  // namespace process
