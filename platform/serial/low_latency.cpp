#include "platform/serial/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace serial {
namespace {

// ENOTTY: no serial driver behind the descriptor (a pty); EINVAL: a driver that keeps no
// serial settings of this kind. Anything else (EPERM, EIO) is a driver that said no.
LowLatency failure() {
    return errno == ENOTTY || errno == EINVAL ? LowLatency::kUnsupported : LowLatency::kRefused;
}

}  // namespace

LowLatency request_low_latency(int fd) {
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) {
        return failure();
    }
    if ((info.flags & ASYNC_LOW_LATENCY) != 0) {
        return LowLatency::kOn;
    }
    // Write back exactly what the driver reported, with the one flag added: the other fields
    // (port, IRQ, base baud) are the driver's and must not change.
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &info) != 0) {
        return failure();
    }
    return LowLatency::kOn;
}

}  // namespace serial
