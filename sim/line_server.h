#pragma once
// The simulator's end of a serial line: a pseudo-terminal pair it creates (the tool opens
// the slave), an existing tty such as an RS-485 adapter, or a listening TCP socket that
// serves one client at a time as a serial device server does, or as a Modbus TCP gateway does
// in front of its line. It reads what the tool sends, hands the bytes to the Bus and writes
// the replies, at the pace of a real line if asked.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/tcp_port.h"
#include "sim/bus.h"

namespace sim {

struct LineTiming {
    std::optional<long> pace_baud;  // nothing: bytes go out as fast as the line takes them
    std::chrono::milliseconds response_delay{0};  // before every reply on the line
};

// Time of one character at `baud` with 8 data bits, even parity and a stop bit (11 bits).
std::chrono::nanoseconds character_time(long baud);
// The silent interval that ends an RTU frame: 3.5 characters, and 1.75 ms above 19200 baud.
std::chrono::nanoseconds silent_interval(long baud);

enum class Parity { kNone, kEven };

// Bytes that arrive on `fd` between frames (a command stream such as standard input), handed
// over as they come, on the thread that serves the line, so the handler may change the Bus.
// The stream's end only stops the watching.
struct ControlStream {
    int fd = -1;
    std::function<void(std::string_view bytes)> handle;
};

class LineServer {
  public:
    // A new pseudo-terminal pair. Throws std::system_error when the system gives none.
    static LineServer on_new_pty();
    // An existing tty, opened raw at 9600 baud. Throws std::system_error.
    static LineServer on_device(const std::string& path, Parity parity);
    // A socket listening on the address (service "0": a port the system picks); its path is
    // then tcp://HOST:PORT with the port taken, or modbus-tcp://HOST:PORT when `where` is a
    // Modbus TCP gateway: it then takes Modbus TCP requests, hands the Bus the RTU frame each
    // stands for and sends the reply back in the TCP form. Throws std::system_error or
    // runtime_error.
    static LineServer on_tcp(const serial::TcpTarget& where);

    LineServer(LineServer&& other) noexcept;
    LineServer& operator=(LineServer&&) = delete;
    LineServer(const LineServer&) = delete;
    ~LineServer();

    // The path the tool opens.
    const std::string& device_path() const { return device_path_; }

    // Serves until stop(). `log`: one line per request and reply, or null for none. Returns
    // false when the line failed (a device unplugged).
    bool run(Bus& bus, const LineTiming& timing, std::FILE* log, const ControlStream& control = {});

    // Ends run() from another thread (it only writes to a pipe).
    void stop() const;

  private:
    LineServer() = default;
    void make_stop_pipe();
    void send(const Bytes& reply, std::chrono::steady_clock::time_point start,
              const LineTiming& timing);
    // Reads the tool's opens and closes of the slave, dropping what it left unread.
    void follow_openers();
    bool anyone_listening();
    // A client connected, or the one connected went away (EOF, reset).
    void accept_client();
    ssize_t write_out(const uint8_t* data, size_t size);
    void drop_client();
    // The whole Modbus TCP requests among the bytes received so far, taken out of
    // tcp_pending_; false when the stream holds something no request starts with.
    bool take_requests(std::vector<Bytes>& requests);

    std::string device_path_;
    int io_fd_ = -1;      // pty master, the device itself, or the TCP client (-1: none yet)
    int listen_fd_ = -1;  // the listening socket of a TCP line
    int keeper_fd_ = -1;  // pty slave held open by us; -1 for a device
    int watch_fd_ = -1;   // inotify on the slave: the tool's opens and closes
    int openers_ = 0;     // descriptors others hold on the slave
    int stop_read_ = -1;
    int stop_write_ = -1;
    bool modbus_tcp_ = false;  // a Modbus TCP gateway: MBAP frames, not the line's bytes
    Bytes tcp_pending_;        // the start of a Modbus TCP request not yet whole
};

}  // namespace sim
