// The device server backend: a COM number whose port folder entry names a serial device server
// in raw-TCP mode, which forwards the bytes of its serial port over a TCP connection. The line
// settings are the server's; the port is ours alone while a lock on the entry is held.

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial/host_lookup.h"
#include "platform/serial/serial.h"
#include "platform/serial/sockets.h"
#include "platform/serial/tcp_port.h"
#include "platform/serial/transport.h"
#include "platform/serial/unique_fd.h"
#include "platform/serial/waits.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// A Modbus frame is at most 256 bytes; a caller who writes more without reading meanwhile
// gets them sent in pieces of that size.
constexpr size_t kKeptBackLimit = 256;

std::string seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Not being allowed to read the entry is a matter of the folder's files, not of the serial
// device group a terminal needs.
OpenFailure entry_failure(int err, const std::string& entry) {
    if (err == EACCES || err == EPERM) {
        return {kSerialNoPermission, "Permission denied reading " + entry +
                                         ": its owner can make it readable to every user of "
                                         "the port folder (chmod a+r)."};
    }
    return failure_for_errno(err, entry);
}

#ifdef _WIN32
// The lock's failures as the ones of open() and flock() they stand for, so that the user reads
// the same sentences; any other failure in the system's words.
OpenFailure lock_failure(unsigned long err, const std::string& entry, const std::string& what) {
    switch (err) {
        case ERROR_LOCK_VIOLATION:
            return failure_for_errno(EBUSY, what);
        case ERROR_ACCESS_DENIED:
            return entry_failure(EACCES, entry);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return entry_failure(ENOENT, entry);
        default:
            return {kSerialNoDevice,
                    "Cannot open " + entry + ": " + socket_error_text(static_cast<int>(err)) + "."};
    }
}

constexpr int kInterrupted = WSAEINTR;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
// Neither signals to keep out of a send nor a wait to skip in a receive: the socket does not
// block.
constexpr int kReceiveFlags = 0;
constexpr int kSendFlags = 0;
#else
constexpr int kInterrupted = EINTR;
constexpr int kWouldBlock = EAGAIN;
constexpr int kReceiveFlags = MSG_DONTWAIT;
// MSG_NOSIGNAL keeps the broken pipe of a server that went away from killing the program.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the lookup until the deadline, in slices while a front end's hook is set, so that
// the window stays served and its Cancel is heard. 1 when answered, kSerialTimeout or
// kSerialCancelled.
int wait_for_lookup(HostLookup& lookup, Clock::time_point deadline) {
    for (;;) {
        Clock::time_point until = deadline;
        if (wait_hook_set()) {
            if (wait_cancelled()) {
                return kSerialCancelled;
            }
            until = std::min(deadline, Clock::now() + std::chrono::milliseconds(kWaitSliceMs));
        }
        if (lookup.wait_until(until)) {
            return 1;
        }
        if (Clock::now() >= deadline) {
            return kSerialTimeout;
        }
    }
}

#ifndef _WIN32
// The lock is the entry's descriptor itself: closing it gives the lock back.
using EntryLock = UniqueFd;
#endif

class ServerTransport final : public Transport {
  public:
    ServerTransport(UniqueSocket socket, EntryLock lock, std::string url, bool modbus_tcp)
        : socket_(std::move(socket)),
          lock_(std::move(lock)),
          url_(std::move(url)),
          modbus_tcp_(modbus_tcp) {}

    int wait_readable(int total_ms) override { return wait_for(socket_.get(), POLLIN, total_ms); }

    // The server keeps its own line settings; a caller's are only checked to be ones a port
    // could take.
    int reapply(const Framing& framing, std::string& why) override {
        if (!valid_framing(framing)) {
            why = url_ + " does not take these line settings.";
            return kSerialInvalidPort;
        }
        return 0;
    }

    long read_available(std::span<unsigned char> into) override {
        for (;;) {
#ifdef _WIN32
            const int n = ::recv(socket_.get(), reinterpret_cast<char*>(into.data()),
                                 static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)),
                                 kReceiveFlags);
#else
            const ssize_t n = ::recv(socket_.get(), into.data(), into.size(), kReceiveFlags);
#endif
            if (n > 0) {
                return n;
            }
            const int err = n < 0 ? last_socket_error() : 0;
            if (n < 0 && err == kInterrupted) {
                continue;
            }
            if (n < 0 && err == kWouldBlock) {
                return 0;
            }
            // A socket's end of stream (the server closed) is a line that went away, not the
            // "no byte yet" a terminal's read of 0 is.
            failed_ = true;
            return kSerialIoError;
        }
    }

    // The callers write byte by byte; sent one by one, a request would reach the server as
    // eight segments, and a network that delays one of them would put a gap inside the frame
    // on the server's serial side, which ends the frame there for the sensor. Kept back until
    // the caller turns to reading or waiting, it goes as one.
    int write_byte(unsigned char byte, int timeout_ms) override {
        if (kept_back_.empty() && server_gone()) {
            failed_ = true;
            return kSerialIoError;
        }
        kept_back_.push_back(byte);
        if (kept_back_.size() >= kKeptBackLimit) {
            if (const int rc = send_kept_back(timeout_ms); rc != 0) {
                return rc;
            }
        }
        return 1;
    }

    // A server that went away fails the send (EPIPE, ECONNRESET) as a pulled adapter fails a
    // write.
    int send_kept_back(int timeout_ms) override {
        size_t done = 0;
        while (done < kept_back_.size()) {
#ifdef _WIN32
            const int n =
                ::send(socket_.get(), reinterpret_cast<const char*>(kept_back_.data()) + done,
                       static_cast<int>(kept_back_.size() - done), kSendFlags);
#else
            const ssize_t n = ::send(socket_.get(), kept_back_.data() + done,
                                     kept_back_.size() - done, kSendFlags);
#endif
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int err = n < 0 ? last_socket_error() : 0;
            if (n < 0 && err == kInterrupted) {
                continue;
            }
            if (n < 0 && err != kWouldBlock) {
                kept_back_.clear();
                failed_ = true;
                return kSerialIoError;
            }
            const int ready = wait_for(socket_.get(), POLLOUT, timeout_ms);
            if (ready != 1) {
                kept_back_.erase(kept_back_.begin(), kept_back_.begin() + static_cast<long>(done));
                return ready;
            }
        }
        kept_back_.clear();
        return 0;
    }

    // What had arrived when the flush began is dropped; what the network still carries
    // arrives later, as the bytes in an adapter's own buffer do. Reading until nothing is left
    // would never end on a server that keeps sending (noise, a peer that streams): the bytes
    // queued at the start are bounded by the socket's receive buffer, so the flush is too.
    int drop_input(bool& any) override {
#ifdef _WIN32
        u_long pending = 0;
        const int queued = ::ioctlsocket(socket_.get(), FIONREAD, &pending) == 0
                               ? static_cast<int>(std::min<u_long>(pending, INT_MAX))
                               : 0;
#else
        int queued = 0;
        if (::ioctl(socket_.get(), FIONREAD, &queued) != 0) {
            queued = 0;
        }
#endif
        // One read at least: it also tells a server that has closed the connection.
        long left = std::max(queued, 1);
        unsigned char sink[4096];
        while (left > 0) {
            const long n = read_available(
                std::span(sink, std::min(sizeof sink, static_cast<std::size_t>(left))));
            if (n <= 0) {
                return static_cast<int>(n);
            }
            any = true;
            left -= n;
        }
        return 0;
    }

    int drop_output() override {
        kept_back_.clear();  // what has been sent is beyond recall, as on a line
        return 0;
    }

    // On a socket the terminal's request (SIOCOUTQ) counts the bytes the server has not yet
    // acknowledged. Winsock tells no such count: what send() took is the network's, as what a
    // USB adapter took is the adapter's, so nothing is said to wait here.
    int output_queue_length() override {
#ifdef _WIN32
        return 0;
#else
        int pending = 0;
        return ::ioctl(socket_.get(), TIOCOUTQ, &pending) == 0 ? pending : kSerialIoError;
#endif
    }

    bool keepable() const override {
        return true;
    }

    bool usable() const override {
        return !failed_ && !server_gone();
    }

    bool speaks_modbus_tcp() const override {
        return modbus_tcp_;
    }

  private:
    // A server that closed the connection, or reset it, since the last exchange. Its end
    // shows only when we next read; a write to it would succeed once more and vanish. Asking
    // before the first byte of a request makes the request fail as a write to a pulled adapter
    // does.
    bool server_gone() const {
#ifdef _WIN32
        // No POLLRDHUP: the server's close shows as a hang-up, or as a readable socket whose
        // look at the next byte finds the end of the stream.
        WSAPOLLFD pfd{socket_.get(), POLLIN, 0};
        if (::WSAPoll(&pfd, 1, 0) != 1) {
            return false;
        }
        if ((pfd.revents & (POLLHUP | POLLERR)) != 0) {
            return true;
        }
        char next = 0;
        const int n = ::recv(socket_.get(), &next, 1, MSG_PEEK);
        return n == 0 || (n < 0 && last_socket_error() != kWouldBlock);
#else
        pollfd pfd{socket_.get(), POLLIN | POLLRDHUP, 0};
        return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#endif
    }

    UniqueSocket socket_;
    EntryLock lock_;  // the entry; closing it releases the lock: the next program may have the port
    std::string url_;
    std::vector<unsigned char> kept_back_;
    bool failed_ = false;
    bool modbus_tcp_ = false;
};

}  // namespace

// The lock on the entry first (a second program of ours is "in use", as with a terminal),
// then the name's lookup and the connect, which together wait at most the limit.
std::unique_ptr<Transport> open_device_server(int port, const std::string& entry,
                                              const TcpTarget& target, const Framing& framing,
                                              double limit_seconds, OpenFailure& failure) {
    if (!valid_framing(framing)) {
        failure = {kSerialInvalidPort, target.url() + " does not take these line settings."};
        return nullptr;
    }
    const std::string what = "COM" + std::to_string(port) + " (" + target.url() + ")";
    // The lock is on the entry itself: every user who may read the entry may lock it, and
    // nothing is created in the folder, whose other users could not open a file made under
    // our umask. O_NOFOLLOW: an entry swapped for a link since it was read is not followed.
#ifdef _WIN32
    EntryLock lock;
    if (const unsigned long err = lock.take(entry); err != 0) {
        failure = lock_failure(err, entry, what);
        return nullptr;
    }
#else
    UniqueFd lock(::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock) {
        failure = entry_failure(errno, entry);
        return nullptr;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        failure = failure_for_errno(errno == EWOULDBLOCK ? EBUSY : errno, what);
        return nullptr;
    }
#endif
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(limit_seconds, 0.0)));
    HostLookup lookup(target);
    const int answered = wait_for_lookup(lookup, deadline);
    if (answered == kSerialCancelled) {
        failure = {kSerialCancelled, "Connecting to " + target.url() + " was cancelled."};
        return nullptr;
    }
    if (answered == kSerialTimeout) {
        failure = {kSerialNoDevice, lookup_too_slow(target, seconds_text(limit_seconds))};
        return nullptr;
    }
    if (lookup.error() != 0) {
        failure = {kSerialNoDevice, lookup_failure(target, lookup.error())};
        return nullptr;
    }
    // Each address in turn until one connects, all of them within the deadline: an address
    // the server does not listen on fails, and the next may be the one it does.
    const std::vector<HostAddress>& addresses = lookup.addresses();
    std::size_t next = 0;
    UniqueSocket socket;
    for (;;) {
        failure.why.clear();
        socket = start_connect(target, addresses, next, failure.why);
        if (!socket) {
            failure.code = kSerialNoDevice;
            return nullptr;
        }
        const int ready = wait_for(socket.get(), POLLOUT, ms_until(deadline));
        if (ready == kSerialTimeout) {
            failure = {kSerialNoDevice, "No answer from " + target.url() + " within " +
                                            seconds_text(limit_seconds) + "."};
            return nullptr;
        }
        if (ready == kSerialCancelled) {
            failure = {kSerialCancelled, "Connecting to " + target.url() + " was cancelled."};
            return nullptr;
        }
        if (connect_result(socket.get(), target, failure.why) == 0) {
            break;
        }
        if (next >= addresses.size()) {
            failure.code = kSerialNoDevice;
            return nullptr;
        }
    }
    return std::make_unique<ServerTransport>(std::move(socket), std::move(lock), target.url(),
                                             target.modbus_tcp);
}

}  // namespace serial
