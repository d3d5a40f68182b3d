// The serial operations over termios. One table entry per COM number holds the open file
// descriptor and the time-out; nothing else is kept between calls.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/serial/com_ports.h"
#include "platform/serial/low_latency.h"
#include "platform/serial/serial.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Port {
    int fd = -1;
    double timeout_seconds = serial::kDefaultTimeoutSeconds;
    bool set_exclusive = false;  // we put the terminal in exclusive mode, so we take it out
};

std::array<Port, serial::kMaxPort + 1> g_ports;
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

int apply_line_settings(int fd, long baud, int parity, int data_bits, int stop_bits) {
    speed_t speed = speed_for(baud);
    if (speed == B0 || data_bits < 5 || data_bits > 8 || (stop_bits != 1 && stop_bits != 2) ||
        parity < 0 || parity > 2) {
        return kSerialInvalidPort;
    }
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

int timeout_ms(const Port& p) {
    double ms = std::ceil(p.timeout_seconds * 1000.0);
    if (ms < 0) {
        return 0;
    }
    return ms > 1e9 ? 1000000000 : static_cast<int>(ms);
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
    // The log serves tests and diagnostics; a long session must not grow it without end.
    if (g_open_log.size() >= kOpenLogLimit) {
        g_open_log.erase(g_open_log.begin(), g_open_log.begin() + kOpenLogLimit / 2);
    }
    g_open_log.push_back({port, *device, baud_rate, parity, data_bits, stop_bits, input_queue_size,
                          output_queue_size});
    return 0;
}

int SetComTime(int port, double timeout_seconds) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    p->timeout_seconds = timeout_seconds;
    return 0;
}

int FlushInQ(int port) {
    Port* p = open_port(port);
    return p == nullptr ? kSerialNotOpen : (::tcflush(p->fd, TCIFLUSH) == 0 ? 0 : kSerialIoError);
}

int FlushOutQ(int port) {
    Port* p = open_port(port);
    return p == nullptr ? kSerialNotOpen : (::tcflush(p->fd, TCOFLUSH) == 0 ? 0 : kSerialIoError);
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
    for (;;) {
        unsigned char b = 0;
        ssize_t n = ::read(p->fd, &b, 1);
        if (n == 1) {
            return b;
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

}  // namespace serial
