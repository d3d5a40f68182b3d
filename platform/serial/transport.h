#pragma once
// What carries the bytes of an open COM number: a backend behind one interface, one file each.
// tty_transport.cpp drives a terminal (a serial port, a USB adapter, a pseudo-terminal),
// com_transport_win.cpp a Windows COM device;
// tcp_transport.cpp a connection to a serial device server in raw-TCP mode, which carries the
// same bytes as a serial line. serial.cpp keeps the COM number table, the time-outs, the read
// buffer and the line's timing, and calls the backend for the system calls alone; nothing
// above this layer knows which backend it talks through. Internal to the serial layer.
//
//   OpenFailure failure;
//   std::unique_ptr<Transport> line = open_serial_port("/dev/ttyUSB0", framing, failure);
//   if (!line) return failure.code;  // failure.why says it for a person
//   unsigned char got[64];
//   const long n = line->read_available(got);  // > 0 bytes, 0 none yet, < 0 the line failed

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace serial {

struct TcpTarget;

// The character framing a caller opens a port with.
struct Framing {
    long baud_rate = 0;
    int parity = 0;  // 0 none, 1 odd, 2 even
    int data_bits = 0;
    int stop_bits = 0;
};

// Framing a serial port can be set to (a server takes only what a port could be set to).
bool valid_framing(const Framing& framing);

// Seconds one character takes on the line: start bit, data bits, parity bit, stop bits.
double character_seconds(const Framing& framing);

// Why an open failed: a code of serial.h and a sentence for a person.
struct OpenFailure {
    int code = 0;
    std::string why;
};

// The failure for an errno of open() or flock() on `what` (a device, a lock file, a server).
OpenFailure failure_for_errno(int err, const std::string& what);

class Transport {
  public:
    virtual ~Transport() = default;

    // Waits until input has arrived or `total_ms` passes, in slices while a front end's wait
    // hook is set (waits.h): 1 when there is input, kSerialTimeout, kSerialCancelled or
    // kSerialIoError when the line is gone.
    virtual int wait_readable(int total_ms) = 0;

    // Settings for a port opened again while open (a caller takes it over): 0, or a code with
    // a sentence in `why`.
    virtual int reapply(const Framing& framing, std::string& why) = 0;

    // What has arrived, in one system call, without waiting: the count (> 0), 0 when nothing
    // has, or a negative code when the line failed or went away.
    virtual long read_available(std::span<unsigned char> into) = 0;

    // One byte towards the line: 1, or a negative code. Waits at most `timeout_ms` for room.
    virtual int write_byte(unsigned char byte, int timeout_ms) = 0;

    // A whole frame towards the line, in one piece where the backend can: the count that went
    // out, and in `error` the code of the failure that stopped the rest (0 when all went).
    // Waits at most `timeout_ms` for room. By default the bytes go to write_byte in turn.
    virtual std::size_t write_frame(std::span<const unsigned char> frame, int timeout_ms,
                                    int& error);

    // Sends what the backend kept back of the bytes written so far; 0 or a negative code. The
    // layer calls it before every wait: the caller waits for the far end to act on them.
    virtual int send_kept_back(int /*timeout_ms*/) { return 0; }

    // Throws away what has been received and not read; `any` tells whether there was some,
    // so that the layer can note when the line last carried a byte. 0 or a negative code.
    virtual int drop_input(bool& any) = 0;

    // Throws away what has been written and not yet sent.
    virtual int drop_output() = 0;

    // Bytes still waiting to be sent, or a negative code.
    virtual int output_queue_length() = 0;

    // A connection that may outlive CloseCom while a KeepConnections scope lives, and is then
    // taken over by the next open of its number; false for a terminal, which is opened and
    // closed with each exchange.
    [[nodiscard]] virtual bool keepable() const { return false; }

    // False once the line has failed or the far end has gone; such a connection is closed,
    // never kept.
    [[nodiscard]] virtual bool usable() const = 0;

    // A Modbus TCP gateway's connection: it takes Modbus requests in their TCP form only.
    [[nodiscard]] virtual bool speaks_modbus_tcp() const { return false; }
};

// Opens a serial port exclusively with `framing`: on Linux a terminal in raw mode (TIOCEXCL and
// a non-blocking flock, tty_transport.cpp), on Windows a COM device (com_transport_win.cpp).
std::unique_ptr<Transport> open_serial_port(const std::string& device, const Framing& framing,
                                            OpenFailure& failure);

// Connects to the serial device server `target` named by the port folder entry `entry` for COM
// `port`, holding the lock beside the entry; the name's lookup and the connect together wait
// at most `limit_seconds`.
std::unique_ptr<Transport> open_device_server(int port, const std::string& entry,
                                              const TcpTarget& target, const Framing& framing,
                                              double limit_seconds, OpenFailure& failure);

}  // namespace serial
