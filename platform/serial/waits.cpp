/*
 * Blocks on one descriptor until it is ready, its time runs out or a process-wide hook calls it
 * off. wait_for() fixes a deadline once and polls against it in rounds, so neither a signal nor a
 * slice lengthens the total. The hook and its context are shared by every wait, whichever port it
 * serves, and are consulted before each round.
 */
#include "platform/serial/waits.h"

#ifdef _WIN32
#include "platform/serial/sockets.h"  // WSAPoll()
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/serial/serial.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

WaitHook g_wait_hook = nullptr;
void* g_wait_context = nullptr;

}  // namespace

// A null `hook` switches slicing and cancelling off. Only the pointer is kept, so whatever
// `context` refers to has to outlive the hook's use.
void set_wait_hook(WaitHook hook, void* context) {
    g_wait_hook = hook;
    g_wait_context = context;
}

bool wait_hook_set() {
    return g_wait_hook != nullptr;
}

bool wait_cancelled() {
    return g_wait_hook != nullptr && g_wait_hook(g_wait_context);
}

int ms_of(double seconds) {
    // 0.0015 s is 1.5 ms and becomes 2. The cap below keeps the cast within an int.
    const double ms = std::ceil(seconds * 1000.0);
    if (ms < 0) {
        return 0;
    }
    return ms > 1e9 ? 1000000000 : static_cast<int>(ms);
}

int wait_for(NativeSocket fd, short events, int total_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
    for (;;) {
        // Worked out afresh each round, so a retry after EINTR gets only what is left. With
        // nothing left the poll still runs once, with 0 ms, and finds a descriptor that is already
        // ready.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        if (g_wait_hook != nullptr) {
            if (wait_cancelled()) {
                return kSerialCancelled;
            }
            wait_ms = std::min(wait_ms, kWaitSliceMs);
        }
#ifdef _WIN32
        WSAPOLLFD pfd{fd, events, 0};
        int n = ::WSAPoll(&pfd, 1, wait_ms);
        if (n < 0) {
            return kSerialIoError;  // no signals interrupt a wait on Windows
        }
#else
        pollfd pfd{fd, events, 0};
        int n = ::poll(&pfd, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kSerialIoError;
        }
#endif
        if (n == 0) {
            if (g_wait_hook != nullptr && Clock::now() < deadline) {
                continue;  // only a slice ended
            }
            return kSerialTimeout;
        }
        // A hung-up terminal (adapter pulled, pty master closed) polls readable and then
        // reads nothing, for ever: the hang-up has to win, or a read would spin.
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return kSerialIoError;
        }
        if (pfd.revents & events) {
            return 1;
        }
        return kSerialIoError;
    }
}

}  // namespace serial
