#include "sim/line_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "modbus/tcp_frame.h"
#include "platform/serial/tcp_port.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Start, 8 data bits, parity, stop.
constexpr long kBitsPerCharacter = 11;
constexpr long kLineBaud = 9600;
// A pseudo-terminal has no line time, and a writer descheduled between two bytes would cut
// its own request if the gap were the 4 ms of a real line; this still ends a stray partial
// frame long before any master gives up waiting.
constexpr std::chrono::milliseconds kPtyFrameGap{20};

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void make_raw(int fd, Parity parity) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        throw_errno("tcgetattr");
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | (parity == Parity::kEven ? PARENB : 0);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw_errno("tcsetattr");
    }
}

void close_if_open(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void log_bytes(std::FILE* log, double at, const char* direction, const Bytes& bytes,
               const std::string& note) {
    if (log == nullptr) {
        return;
    }
    std::string line = fmt::format("fieldprobe-sim: {:9.3f} {}", at, direction);
    for (uint8_t b : bytes) {
        fmt::format_to(std::back_inserter(line), " {:02X}", b);
    }
    std::fprintf(log, "%s%s%s\n", line.c_str(), note.empty() ? "" : "  ", note.c_str());
    std::fflush(log);
}

// The size of the RTU frame a Modbus TCP frame stands for: the header but the unit goes, a
// CRC comes.
std::size_t rtu_size(const Bytes& adu) {
    return adu.size() - (modbus::kMbapHeaderSize - 1) + 2;
}

// What the Bus made of one Modbus TCP request, in the TCP form: the request as it came (the
// log shows the bytes on the wire) and each reply with the request's transaction number.
void to_tcp(std::vector<Exchange>& exchanges, const Bytes& adu) {
    const auto transaction = static_cast<uint16_t>(modbus::be16(adu, 0));
    for (Exchange& e : exchanges) {
        if (&e == &exchanges.front()) {
            e.request = adu;
        }
        if (!e.reply) {
            continue;
        }
        if (e.fault) {
            e.reply = apply_tcp_fault(*e.fault, modbus::rtu_to_tcp(e.unspoiled, transaction));
        } else {
            e.reply = modbus::rtu_to_tcp(*e.reply, transaction);
        }
    }
}

}  // namespace

std::chrono::nanoseconds character_time(long baud) {
    return std::chrono::nanoseconds(kBitsPerCharacter * 1'000'000'000LL / baud);
}

std::chrono::nanoseconds silent_interval(long baud) {
    if (baud > 19200) {
        return std::chrono::microseconds(1750);
    }
    return character_time(baud) * 7 / 2;
}

void LineServer::make_stop_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw_errno("pipe");
    }
    stop_read_ = fds[0];
    stop_write_ = fds[1];
}

LineServer LineServer::on_new_pty() {
    LineServer s;
    s.make_stop_pipe();
    s.io_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (s.io_fd_ < 0) {
        throw_errno("posix_openpt");
    }
    std::array<char, 128> name{};
    if (::grantpt(s.io_fd_) != 0 || ::unlockpt(s.io_fd_) != 0 ||
        ::ptsname_r(s.io_fd_, name.data(), name.size()) != 0) {
        throw_errno("pseudo-terminal set-up");
    }
    s.device_path_ = name.data();
    // Held for our whole life: without a slave open, the master reads EIO whenever the tool
    // has its port closed, and bytes still in the line would go with the tool's last close.
    s.keeper_fd_ = ::open(s.device_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (s.keeper_fd_ < 0) {
        throw_errno("open " + s.device_path_);
    }
    make_raw(s.keeper_fd_, Parity::kNone);
    s.watch_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (s.watch_fd_ < 0 ||
        ::inotify_add_watch(s.watch_fd_, s.device_path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        throw_errno("inotify on " + s.device_path_);
    }
    return s;
}

LineServer LineServer::on_device(const std::string& path, Parity parity) {
    LineServer s;
    s.make_stop_pipe();
    s.device_path_ = path;
    s.io_fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (s.io_fd_ < 0) {
        throw_errno("open " + path);
    }
    make_raw(s.io_fd_, parity);
    return s;
}

LineServer LineServer::on_tcp(const serial::TcpTarget& where) {
    const std::string& host = where.host;
    const std::string& service = where.service;
    const std::string host_port = host + ":" + service;
    LineServer s;
    s.make_stop_pipe();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        throw std::runtime_error("cannot listen on " + host_port + ": " + ::gai_strerror(rc));
    }
    s.listen_fd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            found->ai_protocol);
    const int on = 1;
    // A restarted simulator takes its port again at once, without waiting out TIME_WAIT.
    if (s.listen_fd_ < 0 ||
        ::setsockopt(s.listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(s.listen_fd_, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(s.listen_fd_, 4) != 0) {
        const int err = errno;
        ::freeaddrinfo(found);
        errno = err;
        throw_errno("listen on " + host_port);
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    char port_text[NI_MAXSERV];
    if (::getsockname(s.listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, nullptr, 0, port_text,
                      sizeof port_text, NI_NUMERICSERV) != 0) {
        throw_errno("getsockname");
    }
    s.modbus_tcp_ = where.modbus_tcp;
    s.device_path_ = serial::TcpTarget{host, port_text, where.modbus_tcp}.url();
    return s;
}

void LineServer::accept_client() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;  // the client gave up before we took it
    }
    // A reply goes out as one write; it must not wait for the request's acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    io_fd_ = fd;
}

void LineServer::drop_client() {
    close_if_open(io_fd_);
    // The next client starts its own stream.
    tcp_pending_.clear();
}

bool LineServer::take_requests(std::vector<Bytes>& requests) {
    while (const std::optional<modbus::MbapHeader> head = modbus::read_mbap_header(tcp_pending_)) {
        // A unit and a function code at the least. Past a header that is none, there is no
        // telling where the next request starts.
        if (head->protocol != 0 || head->length < 2 || head->length > modbus::kMaxMbapLength) {
            return false;
        }
        const std::size_t size = modbus::kMbapHeaderSize - 1 + head->length;
        if (tcp_pending_.size() < size) {
            break;
        }
        requests.emplace_back(tcp_pending_.begin(), tcp_pending_.begin() + static_cast<long>(size));
        tcp_pending_.erase(tcp_pending_.begin(), tcp_pending_.begin() + static_cast<long>(size));
    }
    return true;
}

LineServer::LineServer(LineServer&& o) noexcept
    : device_path_(std::move(o.device_path_)),
      io_fd_(std::exchange(o.io_fd_, -1)),
      listen_fd_(std::exchange(o.listen_fd_, -1)),
      keeper_fd_(std::exchange(o.keeper_fd_, -1)),
      watch_fd_(std::exchange(o.watch_fd_, -1)),
      openers_(o.openers_),
      stop_read_(std::exchange(o.stop_read_, -1)),
      stop_write_(std::exchange(o.stop_write_, -1)),
      modbus_tcp_(o.modbus_tcp_),
      tcp_pending_(std::move(o.tcp_pending_)) {}

LineServer::~LineServer() {
    close_if_open(listen_fd_);
    close_if_open(watch_fd_);
    close_if_open(keeper_fd_);
    close_if_open(io_fd_);
    close_if_open(stop_read_);
    close_if_open(stop_write_);
}

void LineServer::stop() const {
    if (stop_write_ >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_write_, &b, 1);
    }
}

void LineServer::follow_openers() {
    // The tool opened or closed its port. Bytes it never read were sent while no one
    // listened, or belong to an exchange it has given up: on a real line they are gone. They
    // go only when the line was free at some moment, though: while a tool holds it, another
    // program that opens and closes the pty (a port listing, a second tool that finds it busy)
    // must not take the replies queued for the tool.
    alignas(inotify_event) std::array<char, 4096> events;
    ssize_t n = 0;
    bool line_freed = false;
    while ((n = ::read(watch_fd_, events.data(), events.size())) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events.data() + at);
            if (e->mask & IN_Q_OVERFLOW) {
                openers_ = std::max(openers_, 1);  // lost count: assume someone listens
            } else if (e->mask & IN_OPEN) {
                ++openers_;
            } else if ((e->mask & IN_CLOSE) && openers_ > 0) {
                --openers_;
            }
            line_freed = line_freed || openers_ == 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (line_freed) {
        ::tcflush(keeper_fd_, TCIFLUSH);
    }
    // A tool sets the terminal's exclusive mode while it has the port and clears it at close;
    // one that was killed cannot. The mode belongs to the pty, which our keeper holds open,
    // so it would bar every later open (root's too). With no tool left on the line it is
    // nobody's: clear it. A tool that opens between the read above and this clear loses its
    // mode, not the port: its lock still bars other openers.
    if (openers_ == 0) {
        ::ioctl(keeper_fd_, TIOCNXCL);
    }
}

bool LineServer::anyone_listening() {
    if (listen_fd_ >= 0) {
        return io_fd_ >= 0;
    }
    if (watch_fd_ < 0) {
        return true;  // a real line: we cannot tell, and the bytes go out anyway
    }
    follow_openers();
    return openers_ > 0;
}

ssize_t LineServer::write_out(const uint8_t* data, size_t size) {
    if (io_fd_ < 0) {
        return -1;
    }
    // A client that went away must not end the simulator with SIGPIPE.
    return listen_fd_ >= 0 ? ::send(io_fd_, data, size, MSG_NOSIGNAL) : ::write(io_fd_, data, size);
}

void LineServer::send(const Bytes& reply, Clock::time_point start, const LineTiming& timing) {
    if (!timing.pace_baud) {
        for (size_t done = 0; done < reply.size();) {
            ssize_t n = write_out(reply.data() + done, reply.size() - done);
            if (n <= 0) {
                return;  // a full line drops bytes, as a real one does
            }
            done += static_cast<size_t>(n);
        }
        return;
    }
    const auto per_byte = character_time(*timing.pace_baud);
    for (size_t i = 0; i < reply.size(); ++i) {
        // A byte reaches the other end when its last bit has gone out.
        std::this_thread::sleep_until(start + per_byte * static_cast<long>(i + 1));
        if (write_out(&reply[i], 1) != 1) {
            return;
        }
    }
}

bool LineServer::run(Bus& bus, const LineTiming& timing, std::FILE* log,
                     const ControlStream& control) {
    int control_fd = control.handle ? control.fd : -1;
    // A TCP client's request may come in more than one segment, with a gap between them no
    // wire would have: a line's silent interval would cut it.
    const bool real_line = keeper_fd_ < 0 && listen_fd_ < 0;
    const long baud = timing.pace_baud.value_or(kLineBaud);
    const auto frame_gap = (timing.pace_baud || real_line)
                               ? std::chrono::duration_cast<Clock::duration>(silent_interval(baud))
                               : std::chrono::duration_cast<Clock::duration>(kPtyFrameGap);
    const auto started = Clock::now();
    Clock::time_point frame_start = started;
    Clock::time_point last_byte = started;

    auto handle = [&](std::vector<Exchange> exchanges) {
        for (Exchange& e : exchanges) {
            log_bytes(log, seconds_since(started), "rx", e.request, e.reply ? "" : e.note);
            if (!e.reply) {
                continue;
            }
            // On a paced line the request took its time to arrive, and the reply may begin
            // only after the silent interval that ends it. A gateway puts the request on its
            // line only once it has it whole, and sends the reply on only once that has come
            // whole and the line has fallen silent after it.
            Clock::time_point reply_start = Clock::now();
            const auto silence = std::chrono::duration_cast<Clock::duration>(silent_interval(baud));
            if (timing.pace_baud) {
                const std::size_t request_size =
                    modbus_tcp_ ? rtu_size(e.request) : e.request.size();
                reply_start =
                    std::max(reply_start,
                             frame_start + character_time(baud) * static_cast<long>(request_size)) +
                    silence;
                if (modbus_tcp_) {
                    reply_start +=
                        character_time(baud) * static_cast<long>(rtu_size(*e.reply)) + silence;
                }
            }
            reply_start += timing.response_delay + e.delay;
            std::this_thread::sleep_until(reply_start);
            // A reply late enough that the tool has closed its port would otherwise wait in
            // the pty for the tool's next exchange and be taken for that one's answer.
            if (!anyone_listening()) {
                log_bytes(log, seconds_since(started), "tx", {},
                          e.note + " (dropped: port closed)");
                continue;
            }
            // A gateway's reply goes out in one piece, its pace already kept on its line.
            send(*e.reply, reply_start, modbus_tcp_ ? LineTiming{} : timing);
            log_bytes(log, seconds_since(started), "tx", *e.reply, e.note);
        }
    };

    for (;;) {
        int timeout_ms = -1;
        if (bus.waiting_for_silence()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(last_byte + frame_gap - Clock::now());
            timeout_ms = static_cast<int>(std::max<long>(0, left.count()));
        }
        // A negative descriptor is skipped by poll(): the control stream once it has ended.
        // A TCP line takes its next client only when the last one has gone: a device server
        // serves one connection at a time, and the others wait in the listen queue.
        std::array<pollfd, 5> fds{{{stop_read_, POLLIN, 0},
                                   {watch_fd_, POLLIN, 0},
                                   {io_fd_, POLLIN, 0},
                                   {control_fd, POLLIN, 0},
                                   {io_fd_ < 0 ? listen_fd_ : -1, POLLIN, 0}}};
        const int n = ::poll(fds.data(), fds.size(), timeout_ms);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents != 0) {
            return true;
        }
        if (n == 0) {
            handle(bus.line_silent(seconds_since(started)));
            continue;
        }
        if (fds[1].revents & POLLIN) {
            follow_openers();
        }
        if (fds[4].revents & POLLIN) {
            accept_client();
        }
        if (fds[3].revents != 0) {
            std::array<char, 256> text;
            const ssize_t got = ::read(control_fd, text.data(), text.size());
            if (got > 0) {
                control.handle(std::string_view(text.data(), static_cast<size_t>(got)));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                control_fd = -1;
            }
        }
        if (fds[2].revents & POLLIN) {
            std::array<uint8_t, 512> buf;
            const ssize_t got = ::read(io_fd_, buf.data(), buf.size());
            if (got > 0 && modbus_tcp_) {
                if (tcp_pending_.empty()) {
                    frame_start = Clock::now();
                }
                tcp_pending_.insert(tcp_pending_.end(), buf.begin(), buf.begin() + got);
                std::vector<Bytes> requests;
                const bool in_step = take_requests(requests);
                for (const Bytes& adu : requests) {
                    // The frame's end is known: the Bus need not wait for the line to fall
                    // silent to end it.
                    std::vector<Exchange> exchanges =
                        bus.receive(modbus::tcp_to_rtu(adu), seconds_since(started));
                    if (bus.waiting_for_silence()) {
                        std::ranges::move(bus.line_silent(seconds_since(started)),
                                          std::back_inserter(exchanges));
                    }
                    to_tcp(exchanges, adu);
                    handle(std::move(exchanges));
                }
                if (!in_step) {
                    // As a gateway does: the connection goes, and the client starts afresh.
                    log_bytes(log, seconds_since(started), "rx", tcp_pending_,
                              "dropped: no Modbus TCP header; connection closed");
                    drop_client();
                }
                continue;
            }
            if (got > 0) {
                const auto now = Clock::now();
                if (!bus.has_pending()) {
                    frame_start = now;
                }
                last_byte = now;
                handle(bus.receive(std::span(buf.data(), static_cast<size_t>(got)),
                                   seconds_since(started)));
                continue;
            }
            // A client that leaves (end of stream, reset) frees the server for the next one;
            // a device that fails ends the line.
            if (listen_fd_ >= 0 && (got == 0 || (errno != EAGAIN && errno != EINTR))) {
                drop_client();
                continue;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
        } else if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            if (listen_fd_ >= 0) {
                drop_client();
                continue;
            }
            return false;  // the device went away
        }
    }
}

}  // namespace sim
