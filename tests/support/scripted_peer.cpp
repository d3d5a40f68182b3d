/*
 * Builds a list of steps and plays it on a background thread against the master of a
 * pseudo-terminal pair. run() takes the steps in order and stops at the first that fails; reading
 * steps go through read_some(), which logs the raw bytes before a step makes sense of them. The
 * test's thread and the peer's share the records under mutex_, while stopping_ and the eventfd in
 * wake_fd_ break the peer out of its waits. Once the steps are over, the thread drains the line
 * until stop() is called.
 */
#include "tests/support/scripted_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace test_support {

using Kind = Script::Step::Kind;

Script& Script::read_bytes(std::size_t count) {
    steps_.push_back({.kind = Kind::kReadBytes, .count = count});
    return *this;
}

Script& Script::read_modbus_request() {
    steps_.push_back({.kind = Kind::kReadModbusRequest});
    return *this;
}

Script& Script::read_until_gap(std::size_t max_bytes, Millis gap) {
    steps_.push_back({.kind = Kind::kReadUntilGap, .count = max_bytes, .gap = gap});
    return *this;
}

Script& Script::send(Bytes bytes) {
    steps_.push_back({.kind = Kind::kSend, .bytes = std::move(bytes)});
    return *this;
}

Script& Script::send_slowly(Bytes bytes, Millis between_bytes) {
    steps_.push_back({.kind = Kind::kSend, .gap = between_bytes, .bytes = std::move(bytes)});
    return *this;
}

Script& Script::reply_after_garbage(Bytes garbage, Bytes reply) {
    return send(std::move(garbage)).send(std::move(reply));
}

// With an 8-byte reply, a keep of 3 sends the first 3 bytes; a keep of 20 is capped at 8, so the
// end iterator never passes the reply's end.
Script& Script::reply_cut_short(const Bytes& reply, std::size_t keep) {
    return send(Bytes(reply.begin(), reply.begin() + std::min(keep, reply.size())));
}

// If the reply isn't read within the step limit, the wait fails and run() ends the script there,
// so the hang-up is not carried out.
Script& Script::reply_then_hang_up(Bytes reply) {
    return send(std::move(reply)).wait_until_taken().hang_up();
}

Script& Script::pause(Millis duration) {
    steps_.push_back({.kind = Kind::kPause, .gap = duration});
    return *this;
}

Script& Script::wait_until_taken() {
    steps_.push_back({.kind = Kind::kWaitTaken});
    return *this;
}

Script& Script::hang_up() {
    steps_.push_back({.kind = Kind::kHangUp});
    return *this;
}

Script& Script::serve_modbus(ModbusAnswer answer) {
    steps_.push_back({.kind = Kind::kServeModbus, .answer = std::move(answer)});
    return *this;
}

ScriptedPeer::ScriptedPeer(PtyPair& pty, Script script, Millis step_limit)
    : pty_(pty), script_(std::move(script)), step_limit_(step_limit) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Started last, since run() may poll wake_fd_ and touch the other members at once.
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop();
    ::close(wake_fd_);
}

void ScriptedPeer::stop() {
    if (!thread_.joinable()) {
        return;
    }
    // Set before the eventfd is written, so a thread woken by it finds the flag true. Nothing
    // reads the eventfd back, so it stays readable and a later poll() on it returns at once.
    stopping_ = true;
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

bool ScriptedPeer::wait_done(Millis limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so a script that ended before this call returns true without
    // waiting.
    return done_changed_.wait_for(lock, limit, [this] { return done_; });
}

Bytes ScriptedPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Bytes> ScriptedPeer::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<std::string> ScriptedPeer::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void ScriptedPeer::run() {
    const auto& steps = script_.steps();
    for (std::size_t i = 0; i < steps.size() && !stopping_; ++i) {
        std::string why;
        if (!run_step(steps[i], why)) {
            std::lock_guard lock(mutex_);
            errors_.push_back("step " + std::to_string(i + 1) + ": " + why);
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Reached after a failed step or a stop as well, so true from wait_done() doesn't mean the
        // script succeeded; a failed step shows in errors().
        done_ = true;
    }
    done_changed_.notify_all();
    drain_until_stopped();
}

bool ScriptedPeer::run_step(const Script::Step& step, std::string& why) {
    Bytes bytes;
    switch (step.kind) {
        case Kind::kReadBytes:
            if (!read_exactly(step.count, bytes, why)) {
                return false;
            }
            record_read(std::move(bytes));
            return true;
        case Kind::kReadModbusRequest:
            if (!read_request(bytes, Clock::now() + step_limit_, why)) {
                return false;
            }
            record_read(std::move(bytes));
            return true;
        case Kind::kReadUntilGap:
            if (!read_until_gap(step.count, step.gap, bytes, why)) {
                return false;
            }
            record_read(std::move(bytes));
            return true;
        case Kind::kSend:
            return send(step.bytes, step.gap, why);
        case Kind::kPause:
            return sleep_unless_stopped(step.gap);
        case Kind::kWaitTaken:
            return wait_taken(why);
        case Kind::kHangUp:
            pty_.hang_up();
            return true;
        case Kind::kServeModbus:
            // serve() has no failure to report: a lost line or a stop simply ends it, with no
            // entry in errors().
            serve(step.answer);
            return true;
    }
    why = "unknown step";
    return false;
}

long ScriptedPeer::read_some(uint8_t* buffer, std::size_t max,
                             std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (stopping_) {
            return -1;
        }
        const int master = pty_.master_fd();
        if (master < 0) {
            return -1;
        }
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<Millis>(*deadline - Clock::now()).count();
            // Rounding up keeps poll() from being given 0 ms while part of a millisecond is left:
            // 0.4 ms becomes 1. A deadline already past gives 0, not a negative number, which
            // poll() would take as wait forever.
            timeout_ms = static_cast<int>(std::max<long>(left, 0));
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || fds[0].revents != 0) {
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        const ssize_t got = ::read(master, buffer, max);
        if (got > 0) {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + got);
            return got;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

bool ScriptedPeer::read_exactly(std::size_t count, Bytes& out, std::string& why) {
    // One deadline covers all the reads of the step, so bytes trickling in don't extend it. With a
    // count of 0 nothing is read and the step succeeds.
    const auto deadline = Clock::now() + step_limit_;
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const long n = read_some(out.data() + got, count - got, deadline);
        if (n <= 0) {
            why = "read " + std::to_string(count) + " bytes: got " + std::to_string(got) +
                  (n == 0 ? " within the step limit" : " before the line went or the peer stopped");
            out.resize(got);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ScriptedPeer::read_until_gap(std::size_t max_bytes, Millis gap, Bytes& out, std::string& why) {
    out.resize(max_bytes);
    std::size_t got = 0;
    auto deadline = Clock::now() + step_limit_;
    while (got < max_bytes) {
        const long n = read_some(out.data() + got, max_bytes - got, deadline);
        // Silence ends the frame only if something came before it; a lost line or a stop fails the
        // step even with bytes in hand.
        if (n < 0 || (n == 0 && got == 0)) {
            why = "read until a gap: " + std::string(n == 0 ? "nothing came within the step limit"
                                                            : "the line went or the peer stopped");
            out.clear();
            return false;
        }
        if (n == 0) {
            break;  // the gap that ends the frame
        }
        got += static_cast<std::size_t>(n);
        // The step limit applies only until the first byte; from then on each read restarts the
        // gap. With max_bytes 10 and a gap of 20 ms, 4 bytes followed 10 ms later by 3 more and
        // then silence end as a 7-byte frame, 20 ms after the last read.
        deadline = Clock::now() + gap;
    }
    out.resize(got);
    return true;
}

bool ScriptedPeer::read_request(Bytes& out, std::optional<Clock::time_point> deadline,
                                std::string& why) {
    out.clear();
    for (;;) {
        const modbus::ParseResult parsed = modbus::parse_request(out);
        // Any verdict but kNeedMore ends the read, malformed requests included; serve() parses the
        // bytes again to tell which it got.
        if (parsed.status != modbus::ParseStatus::kNeedMore) {
            return true;
        }
        // Every request is at least eight bytes; past that, one byte at a time, so that the
        // start of the next request stays on the line for the next step.
        uint8_t buffer[modbus::kRequestSize];
        const std::size_t want =
            out.size() < modbus::kRequestSize ? modbus::kRequestSize - out.size() : 1;
        const long n = read_some(buffer, want, deadline);
        if (n <= 0) {
            why = "read a Modbus request: got " + std::to_string(out.size()) + " bytes " +
                  (n == 0 ? "within the step limit" : "before the line went or the peer stopped");
            return false;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

bool ScriptedPeer::send(const Bytes& bytes, Millis between_bytes, std::string& why) {
    // Without a gap the first write offers everything. With one, 4 bytes at 10 ms apart take four
    // writes and three pauses, none before the first byte or after the last.
    const std::size_t chunk = between_bytes.count() > 0 ? 1 : bytes.size();
    for (std::size_t sent = 0; sent < bytes.size();) {
        if (sent > 0 && !sleep_unless_stopped(between_bytes)) {
            why = "stopped while sending";
            return false;
        }
        const int master = pty_.master_fd();
        const ssize_t n =
            ::write(master, bytes.data() + sent, std::min(chunk, bytes.size() - sent));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            why = "send: the line is gone after " + std::to_string(sent) + " bytes";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool ScriptedPeer::wait_taken(std::string& why) {
    // The kernel moves written bytes to the slave's queue a moment after write() returns (a
    // work queue does it, later still on a loaded machine), so an empty queue is believed only
    // when it is seen empty twice, 5 ms apart.
    const auto deadline = Clock::now() + step_limit_;
    int empty_looks = 0;
    do {
        if (!sleep_unless_stopped(Millis(5))) {
            why = "stopped while waiting for the other side to read";
            return false;
        }
        // Bytes seen in the queue reset the count: looks that find 0, 3, 0 and 0 bytes unread
        // succeed at the fourth, about 20 ms in. After a hang-up slave_unread() returns 0 too, so
        // a line that is gone counts as taken.
        empty_looks = pty_.slave_unread() == 0 ? empty_looks + 1 : 0;
        if (empty_looks == 2) {
            return true;
        }
    } while (Clock::now() < deadline);
    why = "the other side left " + std::to_string(pty_.slave_unread()) + " bytes unread";
    return false;
}

void ScriptedPeer::serve(const ModbusAnswer& answer) {
    for (;;) {
        Bytes request;
        std::string why;
        if (!read_request(request, std::nullopt, why)) {
            return;
        }
        const modbus::ParseResult parsed = modbus::parse_request(request);
        record_read(request);
        if (parsed.status != modbus::ParseStatus::kComplete) {
            continue;
        }
        if (std::optional<Bytes> reply = answer(parsed.request);
            reply && !send(*reply, Millis(0), why)) {
            return;
        }
    }
}

bool ScriptedPeer::sleep_unless_stopped(Millis duration) {
    pollfd fd{wake_fd_, POLLIN, 0};
    const auto deadline = Clock::now() + duration;
    // poll() on the eventfd is the sleep, so stop() cuts it short. If a signal interrupts it, the
    // remaining time is worked out anew from the fixed deadline. A duration of zero doesn't wait
    // and just reports whether a stop was asked for.
    for (;;) {
        const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
        if (left <= 0) {
            return !stopping_;
        }
        const int n = ::poll(&fd, 1, static_cast<int>(left));
        if (n > 0 || stopping_) {
            return false;
        }
    }
}

void ScriptedPeer::drain_until_stopped() {
    uint8_t buffer[256];
    while (read_some(buffer, sizeof buffer, std::nullopt) > 0) {
    }
    // The line is gone or we were told to stop; either way only the stop is left to wait for.
    pollfd fd{wake_fd_, POLLIN, 0};
    while (!stopping_) {
        ::poll(&fd, 1, -1);
    }
}

// Bytes of a read that failed never get here and are found in received_ alone.
void ScriptedPeer::record_read(Bytes bytes) {
    std::lock_guard lock(mutex_);
    reads_.push_back(std::move(bytes));
}

}  // namespace test_support
