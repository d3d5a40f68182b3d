/*
 * Copies bytes both ways between the masters of two pseudo-terminal pairs on a background thread.
 * The thread sleeps in poll() on both masters and an eventfd; the destructor signals that eventfd
 * to end it, and losing either line ends it too.
 */
#include "tests/support/pty_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace test_support {
namespace {

// Copies what is waiting on `from` to `to`; false when either end is gone.
bool pass_on(int from, int to) {
    uint8_t buffer[512];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    // A write may take only part of the buffer: if 5 of 12 bytes go, the next round sends the
    // other 7 from offset 5.
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += w;
    }
    return true;
}

}  // namespace

PtyRelay::PtyRelay(PtyPair& a, PtyPair& b) : a_(a), b_(b) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    thread_ = std::thread([this] { run(); });
}

PtyRelay::~PtyRelay() {
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_fd_);
}

void PtyRelay::run() {
    const int a = a_.master_fd();
    const int b = b_.master_fd();
    for (;;) {
        pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        // Any event counts, not just POLLIN, so a hang-up also reaches read(), whose failure ends
        // the relay.
        if ((fds[1].revents != 0 && !pass_on(a, b)) || (fds[2].revents != 0 && !pass_on(b, a))) {
            return;
        }
    }
}

}  // namespace test_support
