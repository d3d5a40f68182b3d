/*
 * Plays a Modbus slave on a thread of its own and checks how long the master stays silent after
 * each reply. The thread sleeps in poll() on the pty master and an eventfd, gathers bytes until
 * the parser has a verdict, then answers through the callback. The counters that tests read are
 * guarded by the mutex; the reply time stays with the thread.
 */
#include "tests/support/timed_modbus_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "modbus/frame.h"

namespace test_support {

const TimedModbusPeer::Micros TimedModbusPeer::kSilenceAt9600{
    static_cast<long>(modbus::silent_interval(9600) * 1e6)};

TimedModbusPeer::TimedModbusPeer(PtyPair& pty, ModbusAnswer answer, Micros least_silence)
    : pty_(pty), answer_(std::move(answer)), least_silence_(least_silence) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Started last, because run() polls wake_fd_ at once.
    thread_ = std::thread([this] { run(); });
}

TimedModbusPeer::~TimedModbusPeer() {
    stop();
    ::close(wake_fd_);
}

void TimedModbusPeer::stop() {
    if (!thread_.joinable()) {
        return;
    }
    // The flag ends the loop at its next test; the eventfd write wakes a poll() that has no
    // timeout. Without the write, join() could wait forever on a quiet line.
    stopping_ = true;
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

std::size_t TimedModbusPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> TimedModbusPeer::too_soon() const {
    std::lock_guard lock(mutex_);
    return too_soon_;
}

void TimedModbusPeer::run() {
    Bytes pending;
    while (!stopping_) {
        const int master = pty_.master_fd();
        if (master < 0) {
            return;
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the master, so a stop wins over bytes still waiting.
        if (fds[0].revents != 0) {
            return;
        }
        uint8_t buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        const auto arrived = Clock::now();
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        // An empty buffer means these bytes begin a request; later pieces of the same one are not
        // timed. Before the first reply there is nothing to measure from.
        if (pending.empty() && replied_) {
            const auto silence = std::chrono::duration_cast<Micros>(arrived - reply_end_);
            if (silence < least_silence_) {
                std::lock_guard lock(mutex_);
                // The count goes up only once a frame is whole, so the request now beginning is
                // number requests_ + 1.
                too_soon_.push_back("request " + std::to_string(requests_ + 1) + " began " +
                                    std::to_string(silence.count()) + " us after a reply; " +
                                    std::to_string(least_silence_.count()) + " us needed");
            }
        }
        pending.insert(pending.end(), buffer, buffer + got);
        answer_request(pending);
    }
}

void TimedModbusPeer::answer_request(Bytes& pending) {
    const modbus::ParseResult parsed = modbus::parse_request(pending);
    if (parsed.status == modbus::ParseStatus::kNeedMore) {
        return;
    }
    // Whatever came with a whole frame is its tail, or noise: the next request starts clean.
    pending.clear();
    {
        std::lock_guard lock(mutex_);
        ++requests_;
    }
    // A frame the parser rejects has been counted, but gets no reply.
    if (parsed.status != modbus::ParseStatus::kComplete) {
        return;
    }
    const std::optional<Bytes> reply = answer_(parsed.request);
    if (!reply) {
        return;
    }
    // Taken before the write: the other side cannot have the reply any sooner, while a note
    // taken after it could come late by however long this thread waited for a processor, and
    // make a silence that was kept look short.
    const auto reply_end = Clock::now();
    std::size_t sent = 0;
    while (sent < reply->size()) {
        const ssize_t n = ::write(pty_.master_fd(), reply->data() + sent, reply->size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
    // Reached only when the whole reply was written; a failed write leaves the earlier time in
    // place.
    reply_end_ = reply_end;
    replied_ = true;
}

}  // namespace test_support
