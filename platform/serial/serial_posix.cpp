// The serial operations over termios, and over TCP for a COM number whose port folder entry
// names a serial device server. One table entry per COM number holds the open file descriptor
// and the time-out; nothing else is kept between calls but the time-out a number last had
// and how often it opened.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/com_ports.h"
#include "platform/serial/low_latency.h"
#include "platform/serial/serial.h"
#include "platform/serial/tcp_port.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Port {
    int fd = -1;
    double timeout_seconds = serial::kDefaultTimeoutSeconds;
    bool set_exclusive = false;  // we put the terminal in exclusive mode, so we take it out
    // A port on a device server: the lock file held while it is open, the server's URL, and
    // the bytes written since the caller last turned to reading or waiting. The callers write
    // byte by byte; sent one by one, a request would reach the server as eight segments, and
    // a network that delays one of them would put a gap inside the frame on the server's
    // serial side, which ends the frame there for the sensor. Kept back, it goes as one.
    int lock_fd = -1;
    std::string server;
    std::vector<unsigned char> pending;

    bool on_server() const { return !server.empty(); }
};

// A Modbus frame is at most 256 bytes; a caller who writes more without reading meanwhile
// gets them sent in pieces of that size.
constexpr size_t kPendingLimit = 256;

std::array<Port, serial::kMaxPort + 1> g_ports;
// The time-out each number had when it was last set, which a connect to a server waits at
// most: the port's own time-out is only set after the open.
std::array<double, serial::kMaxPort + 1> g_last_timeout = [] {
    std::array<double, serial::kMaxPort + 1> t{};
    t.fill(serial::kDefaultTimeoutSeconds);
    return t;
}();
std::array<unsigned long, serial::kMaxPort + 1> g_open_count{};
constexpr size_t kOpenLogLimit = 4096;
std::vector<serial::OpenSettings> g_open_log;
std::string g_last_open_error;
serial::WaitHook g_wait_hook = nullptr;
void* g_wait_context = nullptr;

// True when the hook asks to stop waiting; false without a hook.
bool wait_cancelled() {
    return g_wait_hook != nullptr && g_wait_hook(g_wait_context);
}

bool valid_port(int port) {
    return port >= serial::kMinPort && port <= serial::kMaxPort;
}

Port* open_port(int port) {
    if (!valid_port(port) || g_ports[port].fd < 0) {
        return nullptr;
    }
    return &g_ports[port];
}

speed_t speed_for(long baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// A pseudo-terminal keeps neither parity nor character size (it always carries eight bits),
// and the C library calls a tcsetattr that changed nothing a failure. Reopening a pty with
// even parity asks for nothing else new, so it "fails" while the line is exactly as usable as
// asked. Accept it when everything but those two bits took.
bool takes_all_but_framing(int fd, const termios& asked) {
    termios now{};
    if (errno != EINVAL || ::tcgetattr(fd, &now) != 0) {
        return false;
    }
    constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD;
    return now.c_iflag == asked.c_iflag && now.c_oflag == asked.c_oflag &&
           now.c_lflag == asked.c_lflag &&
           (now.c_cflag & ~kFraming) == (asked.c_cflag & ~kFraming) &&
           ::cfgetispeed(&now) == ::cfgetispeed(&asked) &&
           ::cfgetospeed(&now) == ::cfgetospeed(&asked) && now.c_cc[VMIN] == asked.c_cc[VMIN] &&
           now.c_cc[VTIME] == asked.c_cc[VTIME];
}

bool valid_line_settings(long baud, int parity, int data_bits, int stop_bits) {
    return speed_for(baud) != B0 && data_bits >= 5 && data_bits <= 8 &&
           (stop_bits == 1 || stop_bits == 2) && parity >= 0 && parity <= 2;
}

int apply_line_settings(int fd, long baud, int parity, int data_bits, int stop_bits) {
    if (!valid_line_settings(baud, parity, data_bits, stop_bits)) {
        return kSerialInvalidPort;
    }
    const speed_t speed = speed_for(baud);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        // A terminal whose line hung up (adapter pulled, pty closed) answers EIO; anything
        // else is no terminal, so no serial port behind this number.
        return errno == EIO ? kSerialIoError : kSerialNoDevice;
    }
    ::cfmakeraw(&tio);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= kSizes[data_bits - 5] | CLOCAL | CREAD;
    if (stop_bits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    // Codes: 0 none, 1 odd, 2 even.
    if (parity != 0) {
        tio.c_cflag |= PARENB;
        if (parity == 1) {
            tio.c_cflag |= PARODD;
        }
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads never block in the kernel; every wait is a poll() with the port's time-out.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 && !takes_all_but_framing(fd, tio)) {
        return kSerialIoError;
    }
    return 0;
}

int error_for_open(int err, const std::string& device) {
    switch (err) {
        case EACCES:
        case EPERM:
            g_last_open_error = "Permission denied opening " + device +
                                ": add your user to the 'dialout' group "
                                "(sudo usermod -aG dialout $USER) and log in again.";
            return kSerialNoPermission;
        case EBUSY:
        case EWOULDBLOCK:
            g_last_open_error = device + " is in use by another program.";
            return kSerialBusy;
        default:
            g_last_open_error = "Cannot open " + device + ": " + std::strerror(err) + ".";
            return kSerialNoDevice;
    }
}

void close_fd(int fd, bool set_exclusive) {
    // Exclusive mode is a property of the terminal, not of our descriptor: clear it when we
    // set it, or the next program (or our own next open) would find the port barred after we
    // leave. When someone else set it, it is theirs to clear.
    if (set_exclusive) {
        ::ioctl(fd, TIOCNXCL);
    }
    ::close(fd);
}

int ms_of(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    if (ms < 0) {
        return 0;
    }
    return ms > 1e9 ? 1000000000 : static_cast<int>(ms);
}

int timeout_ms(const Port& p) {
    return ms_of(p.timeout_seconds);
}

// Waits until the descriptor is ready for `events` or the time-out passes. Returns 1 when
// ready, kSerialTimeout, or kSerialIoError when the line is gone.
int wait_for(int fd, short events, int total_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        if (g_wait_hook != nullptr) {
            if (wait_cancelled()) {
                return kSerialCancelled;
            }
            wait_ms = std::min(wait_ms, serial::kWaitSliceMs);
        }
        pollfd pfd{fd, events, 0};
        int n = ::poll(&pfd, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kSerialIoError;
        }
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

// Sends what the caller wrote since it last read or waited. A server that went away fails
// the send (EPIPE, ECONNRESET) as a pulled adapter fails a write; MSG_NOSIGNAL keeps the
// broken pipe from killing the program.
int send_pending(Port& p) {
    size_t done = 0;
    while (done < p.pending.size()) {
        const ssize_t n =
            ::send(p.fd, p.pending.data() + done, p.pending.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            p.pending.clear();
            return kSerialIoError;
        }
        const int ready = wait_for(p.fd, POLLOUT, timeout_ms(p));
        if (ready != 1) {
            p.pending.erase(p.pending.begin(), p.pending.begin() + static_cast<long>(done));
            return ready;
        }
    }
    p.pending.clear();
    return 0;
}

// Every port's kept-back bytes go out before a wait: the caller waits for the sensor to act
// on what it wrote.
void send_all_pending() {
    for (Port& p : g_ports) {
        if (p.fd >= 0 && !p.pending.empty()) {
            (void)send_pending(p);
        }
    }
}

// A server that closed the connection, or reset it, since the last exchange. Its end shows
// only when we next read; a write to it would succeed once more and vanish. Asking before the
// first byte of a request makes the request fail as a write to a pulled adapter does.
bool server_gone(const Port& p) {
    pollfd pfd{p.fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void close_server_port(Port& p) {
    (void)send_pending(p);
    ::close(p.fd);
    // Closing the lock file releases its lock: the next program may have the port.
    if (p.lock_fd >= 0) {
        ::close(p.lock_fd);
    }
    p = Port{};
}

// Opens COM `port` on the server its entry names: the lock beside the entry first (a second
// program of ours is "in use", as with a terminal), then a connect that waits at most the
// time-out the number last had. The line settings are the server's; they are only checked
// to be ones a caller may ask for.
int open_on_server(int port, const std::string& entry, const serial::TcpTarget& target, long baud,
                   int parity, int data_bits, int stop_bits) {
    if (!valid_line_settings(baud, parity, data_bits, stop_bits)) {
        g_last_open_error = target.url() + " does not take these line settings.";
        return kSerialInvalidPort;
    }
    const std::string what = "COM" + std::to_string(port) + " (" + target.url() + ")";
    const std::string lock_path = serial::lock_path_for(entry);
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0) {
        return error_for_open(errno, lock_path);
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lock_fd);
        return error_for_open(err == EWOULDBLOCK ? EBUSY : err, what);
    }
    std::string why;
    const int fd = serial::start_connect(target, why);
    int rc = fd < 0 ? kSerialNoDevice : 0;
    if (fd >= 0) {
        const double limit = g_last_timeout[port];
        const int ready = wait_for(fd, POLLOUT, ms_of(limit));
        if (ready == kSerialTimeout) {
            char text[64];
            std::snprintf(text, sizeof text, "%g s", limit);
            why = "No answer from " + target.url() + " within " + text + ".";
            rc = kSerialNoDevice;
        } else if (ready == kSerialCancelled) {
            why = "Connecting to " + target.url() + " was cancelled.";
            rc = kSerialCancelled;
        } else if (serial::connect_result(fd, target, why) != 0) {
            rc = kSerialNoDevice;
        }
    }
    if (rc != 0) {
        g_last_open_error = why;
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(lock_fd);
        return rc;
    }
    Port& p = g_ports[port];
    p.fd = fd;
    p.lock_fd = lock_fd;
    p.server = target.url();
    p.timeout_seconds = serial::kDefaultTimeoutSeconds;
    return 0;
}

void log_open(int port, const std::string& device, long baud_rate, int parity, int data_bits,
              int stop_bits, int input_queue_size, int output_queue_size) {
    ++g_open_count[port];
    // The log serves tests and diagnostics; a long session must not grow it without end.
    if (g_open_log.size() >= kOpenLogLimit) {
        g_open_log.erase(g_open_log.begin(), g_open_log.begin() + kOpenLogLimit / 2);
    }
    g_open_log.push_back({port, device, baud_rate, parity, data_bits, stop_bits, input_queue_size,
                          output_queue_size});
}

}  // namespace

int OpenComConfig(int port, const char* /*device_name*/, long baud_rate, int parity, int data_bits,
                  int stop_bits, int input_queue_size, int output_queue_size) {
    g_last_open_error.clear();
    if (!valid_port(port)) {
        g_last_open_error = "COM port numbers run from 1 to 255.";
        return kSerialInvalidPort;
    }
    std::optional<std::string> device = serial::device_for_port(port);
    if (!device) {
        g_last_open_error = "No device is linked to COM" + std::to_string(port) + ".";
        return kSerialNoDevice;
    }
    Port& p = g_ports[port];
    const bool reopen = p.fd >= 0;
    if (reopen && p.on_server()) {
        // Another caller takes the connection over with its own settings, which are the
        // server's to keep: what the last one wrote goes out first, as it would on a line.
        if (!valid_line_settings(baud_rate, parity, data_bits, stop_bits)) {
            g_last_open_error = p.server + " does not take these line settings.";
            return kSerialInvalidPort;
        }
        (void)send_pending(p);
        log_open(port, *device, baud_rate, parity, data_bits, stop_bits, input_queue_size,
                 output_queue_size);
        return 0;
    }
    if (!reopen) {
        std::string why;
        if (const std::optional<serial::TcpTarget> target = serial::read_tcp_entry(*device, why)) {
            const int rc =
                open_on_server(port, *device, *target, baud_rate, parity, data_bits, stop_bits);
            if (rc == 0) {
                log_open(port, *device, baud_rate, parity, data_bits, stop_bits, input_queue_size,
                         output_queue_size);
            }
            return rc;
        }
        if (!why.empty()) {
            g_last_open_error = why;
            return kSerialNoDevice;
        }
    }
    int fd = p.fd;
    bool set_exclusive = p.set_exclusive;
    if (!reopen) {
        fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return error_for_open(errno, *device);
        }
        // flock is what bars a second opener here even for root, whom TIOCEXCL lets through.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            return error_for_open(err == EWOULDBLOCK ? EBUSY : err, *device);
        }
        // Another program's exclusive mode turns everyone away but root: root must not take
        // the port either. Only an open that got this far can see the mode, so a holder who
        // neither locks nor sets it (a plain open) is not noticed at all.
        int held = 0;
        if (::ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
            ::close(fd);
            return error_for_open(EBUSY, *device);
        }
        if (::ioctl(fd, TIOCEXCL) == 0) {
            set_exclusive = true;
        } else if (errno != ENOTTY) {
            int err = errno;
            ::close(fd);
            return error_for_open(err, *device);
        }
        serial::request_low_latency(fd);  // USB adapters hold replies up to 16 ms without it
    }
    int rc = apply_line_settings(fd, baud_rate, parity, data_bits, stop_bits);
    if (rc != 0) {
        const int err = errno;
        if (!reopen) {
            close_fd(fd, set_exclusive);
        }
        // Settings fail with EIO on a descriptor whose device is gone; a user should hear that,
        // not that the device refused them.
        g_last_open_error = rc == kSerialIoError && err == EIO
                                ? *device + " has gone away (unplugged, or its line hung up)."
                                : *device + " does not take these line settings.";
        return rc;
    }
    if (!reopen) {
        p.fd = fd;
        p.timeout_seconds = serial::kDefaultTimeoutSeconds;
        p.set_exclusive = set_exclusive;
    }
    log_open(port, *device, baud_rate, parity, data_bits, stop_bits, input_queue_size,
             output_queue_size);
    return 0;
}

int SetComTime(int port, double timeout_seconds) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    p->timeout_seconds = timeout_seconds;
    g_last_timeout[port] = timeout_seconds;
    return 0;
}

int FlushInQ(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    if (!p->on_server()) {
        return ::tcflush(p->fd, TCIFLUSH) == 0 ? 0 : kSerialIoError;
    }
    // What has arrived is dropped; what the network still carries arrives later, as the
    // bytes in an adapter's own buffer do.
    unsigned char sink[512];
    for (;;) {
        const ssize_t n = ::recv(p->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        return n < 0 && errno == EAGAIN ? 0 : kSerialIoError;
    }
}

int FlushOutQ(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    if (p->on_server()) {
        p->pending.clear();  // what has been sent is beyond recall, as on a line
        return 0;
    }
    return ::tcflush(p->fd, TCOFLUSH) == 0 ? 0 : kSerialIoError;
}

int ComWrtByte(int port, int byte) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    // A cancelled operation sends nothing more: half a request is better than a whole one the
    // user no longer wants (a keyword that switches the sensor's protocol, say).
    if (wait_cancelled()) {
        return kSerialCancelled;
    }
    const unsigned char b = static_cast<unsigned char>(byte);
    if (p->on_server()) {
        if (p->pending.empty() && server_gone(*p)) {
            return kSerialIoError;
        }
        p->pending.push_back(b);
        if (p->pending.size() >= kPendingLimit) {
            if (const int rc = send_pending(*p); rc != 0) {
                return rc;
            }
        }
        return 1;
    }
    for (;;) {
        ssize_t n = ::write(p->fd, &b, 1);
        if (n == 1) {
            return 1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return kSerialIoError;
        }
        // The output queue is full: wait for room, as long as the time-out allows.
        int ready = wait_for(p->fd, POLLOUT, timeout_ms(*p));
        if (ready != 1) {
            return ready;
        }
    }
}

int ComRdByte(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    if (p->on_server()) {
        if (const int rc = send_pending(*p); rc != 0) {
            return rc;
        }
    }
    for (;;) {
        unsigned char b = 0;
        // A socket's end of stream (the server closed) reads 0 as a terminal's "no byte yet"
        // does; only recv tells them apart, and an ended stream is a line that went away.
        ssize_t n = p->on_server() ? ::recv(p->fd, &b, 1, MSG_DONTWAIT) : ::read(p->fd, &b, 1);
        if (n == 1) {
            return b;
        }
        if (n == 0 && p->on_server()) {
            return kSerialIoError;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return kSerialIoError;
        }
        // n == 0 is "no byte yet" with VMIN=0; wait for one.
        int ready = wait_for(p->fd, POLLIN, timeout_ms(*p));
        if (ready != 1) {
            return ready;
        }
    }
}

int GetOutQLen(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    if (p->on_server()) {
        if (const int rc = send_pending(*p); rc != 0) {
            return rc;
        }
    }
    // On a socket the same request (SIOCOUTQ) counts the bytes the server has not yet
    // acknowledged.
    int pending = 0;
    if (::ioctl(p->fd, TIOCOUTQ, &pending) != 0) {
        return kSerialIoError;
    }
    return pending;
}

int CloseCom(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    if (p->on_server()) {
        close_server_port(*p);
        return 0;
    }
    close_fd(p->fd, p->set_exclusive);
    *p = Port{};
    return 0;
}

void Delay(double seconds) {
    (void)serial::sleep_for(seconds);
}

void FillBytes(void* buffer, int start, int count, int value) {
    if (buffer == nullptr || start < 0 || count <= 0) {
        return;
    }
    std::memset(static_cast<unsigned char*>(buffer) + start, value, static_cast<size_t>(count));
}

namespace serial {

void set_wait_hook(WaitHook hook, void* context) {
    g_wait_hook = hook;
    g_wait_context = context;
}

bool wait_hook_set() {
    return g_wait_hook != nullptr;
}

int sleep_for(double seconds) {
    send_all_pending();
    if (g_wait_hook == nullptr) {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
        return 0;
    }
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    for (;;) {
        if (wait_cancelled()) {
            return kSerialCancelled;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(left, std::chrono::milliseconds(kWaitSliceMs)));
    }
}

const std::vector<OpenSettings>& open_log() {
    return g_open_log;
}
void clear_open_log() {
    g_open_log.clear();
}
bool is_open(int port) {
    return open_port(port) != nullptr;
}
double port_timeout(int port) {
    Port* p = open_port(port);
    return p == nullptr ? -1.0 : p->timeout_seconds;
}
std::string last_open_error_text() {
    return g_last_open_error;
}
unsigned long open_count(int port) {
    return valid_port(port) ? g_open_count[port] : 0;
}
std::string server_of(int port) {
    const std::optional<std::string> entry = device_for_port(port);
    if (!entry) {
        return {};
    }
    std::string why;
    const std::optional<TcpTarget> target = read_tcp_entry(*entry, why);
    return target ? target->url() : std::string();
}

}  // namespace serial
