/*
 * Holds what the backends share: the framing check and the character time, a default frame write
 * built on a backend's own write_byte, and the translation of an errno into a code and a sentence.
 * None of it keeps state or makes a system call on the line itself.
 */
#include "platform/serial/transport.h"

#include <cerrno>
#include <cstring>

#include "platform/serial/serial.h"

namespace serial {
namespace {

constexpr long kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

// The rate must equal a table entry exactly, so a default Framing, all zeros, is refused.
bool valid_framing(const Framing& f) {
    bool known_rate = false;
    for (long rate : kBaudRates) {
        known_rate = known_rate || rate == f.baud_rate;
    }
    return known_rate && f.data_bits >= 5 && f.data_bits <= 8 &&
           (f.stop_bits == 1 || f.stop_bits == 2) && f.parity >= 0 && f.parity <= 2;
}

double character_seconds(const Framing& f) {
    if (f.baud_rate <= 0) {
        return 0;
    }
    // 8 data bits, even parity and 1 stop bit make 11 bits, about 1.15 ms at 9600 baud.
    const int bits = 1 + f.data_bits + (f.parity != 0 ? 1 : 0) + f.stop_bits;
    return static_cast<double>(bits) / static_cast<double>(f.baud_rate);
}

std::size_t Transport::write_frame(std::span<const unsigned char> frame, int timeout_ms,
                                   int& error) {
    error = 0;
    std::size_t written = 0;
    for (const unsigned char byte : frame) {
        // Only 1 means the byte was taken. A backend that buffers may still hold counted bytes, so
        // their sending is known only after send_kept_back.
        if (const int rc = write_byte(byte, timeout_ms); rc != 1) {
            error = rc;
            break;
        }
        ++written;
    }
    return written;
}

OpenFailure failure_for_errno(int err, const std::string& what) {
    switch (err) {
        case EACCES:
        case EPERM:
            return {kSerialNoPermission, "Permission denied opening " + what +
                                             ": add your user to the 'dialout' group "
                                             "(sudo usermod -aG dialout $USER) and log in again."};
        case EBUSY:
        case EWOULDBLOCK:
            return {kSerialBusy, what + " is in use by another program."};
        default:
            return {kSerialNoDevice, "Cannot open " + what + ": " + std::strerror(err) + "."};
    }
}

}  // namespace serial
