/*
 * Runs a loopback TCP server that answers Modbus requests on its own thread, one client at a time.
 * The constructor listens and starts the thread, which accepts a client, serves it until it
 * disconnects, then accepts the next. Received bytes are cut into requests, and the function given
 * at construction decides each reply. Counters and the serving flag are shared with callers under
 * a mutex; an eventfd tells the thread to end.
 */
#include "tests/support/one_client_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "modbus/frame.h"

namespace test_support {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that could end the process.
bool send_all(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

OneClientServer::OneClientServer(ModbusAnswer answer) : answer_(std::move(answer)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        fail("socket");
    }
    // The port stays 0, so bind picks a free one; getsockname then writes it back into this struct
    // for the url.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // A backlog: a second client's connect completes in the kernel and waits there, unserved,
    // as it does at a real server busy with another client.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        // close may overwrite errno, which fail reads; the socket is closed by hand because the
        // destructor does not run when the constructor throws.
        const int err = errno;
        ::close(listen_fd_);
        errno = err;
        fail("listen on loopback");
    }
    url_ = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        const int err = errno;
        ::close(listen_fd_);
        errno = err;
        fail("eventfd");
    }
    thread_ = std::thread([this] { run(); });
}

OneClientServer::~OneClientServer() {
    const uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and ends whichever poll the thread is in or
    // reaches next.
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_fd_);
    ::close(listen_fd_);
}

int OneClientServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t OneClientServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool OneClientServer::serving() const {
    std::lock_guard lock(mutex_);
    return serving_;
}

void OneClientServer::run() {
    for (;;) {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Counted at accept, so a client still waiting in the backlog is not included.
            ++connections_;
            serving_ = true;
        }
        const bool go_on = serve(client);
        ::close(client);
        {
            std::lock_guard lock(mutex_);
            serving_ = false;
        }
        if (!go_on) {
            return;
        }
    }
}

// Returns true when this client is done and the next may be accepted, false when the thread must
// end.
bool OneClientServer::serve(int client) {
    Bytes pending;
    for (;;) {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents != 0) {
            return false;
        }
        uint8_t buffer[256];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;  // the client closed (or reset) its connection: the next may come
        }
        pending.insert(pending.end(), buffer, buffer + got);
        // One recv may bring several requests or only part of one; an unfinished rest stays
        // pending for the next recv.
        for (;;) {
            const modbus::ParseResult parsed = modbus::parse_request(pending);
            if (parsed.status == modbus::ParseStatus::kNeedMore) {
                break;
            }
            // A result without a size drops everything pending, so the same bytes are not parsed
            // again.
            const std::size_t used = parsed.size > 0 ? parsed.size : pending.size();
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
            {
                std::lock_guard lock(mutex_);
                ++requests_;
            }
            if (parsed.status != modbus::ParseStatus::kComplete) {
                continue;
            }
            // An empty optional sends nothing and keeps the connection open; the mutex is not held
            // during the call.
            if (const std::optional<Bytes> reply = answer_(parsed.request);
                reply && !send_all(client, *reply)) {
                return true;
            }
        }
    }
}

}  // namespace test_support
