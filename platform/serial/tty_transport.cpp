// The terminal backend: a serial port, a USB adapter or a pseudo-terminal, driven through
// termios. The port is held exclusively while open; reads never block in the kernel (every
// wait is the layer's poll() with the port's time-out).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/serial/low_latency.h"
#include "platform/serial/serial.h"
#include "platform/serial/transport.h"
#include "platform/serial/unique_fd.h"
#include "platform/serial/waits.h"

namespace serial {
namespace {

// 64 reads of 512 bytes: more than a second of traffic at 115200 baud.
constexpr int kDropReadLimit = 64;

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

int apply_line_settings(int fd, const Framing& f) {
    if (!valid_framing(f)) {
        return kSerialInvalidPort;
    }
    const speed_t speed = speed_for(f.baud_rate);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        // A terminal whose line hung up (adapter pulled, pty closed) answers EIO; anything
        // else is no terminal, so no serial port behind this number.
        return errno == EIO ? kSerialIoError : kSerialNoDevice;
    }
    ::cfmakeraw(&tio);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= kSizes[f.data_bits - 5] | CLOCAL | CREAD;
    if (f.stop_bits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    // Codes: 0 none, 1 odd, 2 even.
    if (f.parity != 0) {
        tio.c_cflag |= PARENB;
        if (f.parity == 1) {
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

// Applies `framing`; on failure a sentence for the user in `why`.
int apply_or_explain(int fd, const std::string& device, const Framing& framing, std::string& why) {
    const int rc = apply_line_settings(fd, framing);
    if (rc != 0) {
        // Settings fail with EIO on a descriptor whose device is gone; a user should hear that,
        // not that the device refused them.
        why = rc == kSerialIoError && errno == EIO
                  ? device + " has gone away (unplugged, or its line hung up)."
                  : device + " does not take these line settings.";
    }
    return rc;
}

class TtyTransport final : public Transport {
  public:
    TtyTransport(UniqueFd fd, std::string device, bool set_exclusive)
        : fd_(std::move(fd)), device_(std::move(device)), set_exclusive_(set_exclusive) {}

    ~TtyTransport() override {
        // Exclusive mode is a property of the terminal, not of our descriptor: clear it when we
        // set it, or the next program (or our own next open) would find the port barred after
        // we leave. When someone else set it, it is theirs to clear.
        if (set_exclusive_) {
            ::ioctl(fd_.get(), TIOCNXCL);
        }
    }
    TtyTransport(const TtyTransport&) = delete;
    TtyTransport& operator=(const TtyTransport&) = delete;

    int wait_readable(int total_ms) override { return wait_for(fd_.get(), POLLIN, total_ms); }

    int reapply(const Framing& framing, std::string& why) override {
        return apply_or_explain(fd_.get(), device_, framing, why);
    }

    long read_available(std::span<unsigned char> into) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), into.data(), into.size());
            if (n >= 0) {
                // 0 is "no byte yet" with VMIN=0; a hung-up line shows in the poll that follows.
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN ? 0 : kSerialIoError;
        }
    }

    int write_byte(unsigned char byte, int timeout_ms) override {
        int error = 0;
        return write_frame(std::span(&byte, 1), timeout_ms, error) == 1 ? 1 : error;
    }

    // A frame in one write(2): bytes handed over one call at a time reach the line with gaps
    // wherever this process was not scheduled, and a gap of 1.5 characters ends an RTU frame
    // for the receivers; a USB adapter may also send each call in a transfer of its own. The
    // terminal takes part of it only when its output queue fills; the rest then follows as
    // soon as there is room.
    std::size_t write_frame(std::span<const unsigned char> frame, int timeout_ms,
                            int& error) override {
        error = 0;
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::write(fd_.get(), frame.data() + done, frame.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                error = kSerialIoError;
                break;
            }
            // The output queue is full: wait for room, as long as the time-out allows.
            if (const int ready = wait_for(fd_.get(), POLLOUT, timeout_ms); ready != 1) {
                error = ready;
                break;
            }
        }
        return done;
    }

    int drop_input(bool& any) override {
        // Read rather than only flushed, so that the layer learns whether bytes were on the
        // line; a read that fails leaves the flush to do what it can. Bounded: a line that
        // chatters without pause must not hold the caller.
        unsigned char sink[512];
        for (int reads = 0; reads < kDropReadLimit && read_available(sink) > 0; ++reads) {
            any = true;
        }
        return ::tcflush(fd_.get(), TCIFLUSH) == 0 ? 0 : kSerialIoError;
    }

    int drop_output() override { return ::tcflush(fd_.get(), TCOFLUSH) == 0 ? 0 : kSerialIoError; }

    int output_queue_length() override {
        int pending = 0;
        return ::ioctl(fd_.get(), TIOCOUTQ, &pending) == 0 ? pending : kSerialIoError;
    }

    bool usable() const override { return true; }

  private:
    UniqueFd fd_;
    std::string device_;
    bool set_exclusive_ = false;  // we put the terminal in exclusive mode, so we take it out
};

}  // namespace

std::unique_ptr<Transport> open_serial_port(const std::string& device, const Framing& framing,
                                            OpenFailure& failure) {
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        failure = failure_for_errno(errno, device);
        return nullptr;
    }
    // flock is what bars a second opener here even for root, whom TIOCEXCL lets through.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        failure = failure_for_errno(errno == EWOULDBLOCK ? EBUSY : errno, device);
        return nullptr;
    }
    // Another program's exclusive mode turns everyone away but root: root must not take the
    // port either. Only an open that got this far can see the mode, so a holder who neither
    // locks nor sets it (a plain open) is not noticed at all.
    int held = 0;
    if (::ioctl(fd.get(), TIOCGEXCL, &held) == 0 && held != 0) {
        failure = failure_for_errno(EBUSY, device);
        return nullptr;
    }
    bool set_exclusive = false;
    if (::ioctl(fd.get(), TIOCEXCL) == 0) {
        set_exclusive = true;
    } else if (errno != ENOTTY) {
        failure = failure_for_errno(errno, device);
        return nullptr;
    }
    request_low_latency(fd.get());  // USB adapters hold replies up to 16 ms without it
    auto line = std::make_unique<TtyTransport>(std::move(fd), device, set_exclusive);
    failure.code = line->reapply(framing, failure.why);
    if (failure.code != 0) {
        return nullptr;  // the transport's end clears the exclusive mode it set
    }
    return line;
}

}  // namespace serial
