// The serial operations by COM number. One table entry per number holds the open transport (a
// terminal or a device server connection, transport.h), its time-out and the bytes read ahead;
// kept between opens are only the time-out a number last had, how often it opened, when its
// line last carried a byte, and a device server connection kept for the next exchange of the
// same command.

#include "platform/serial/serial.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/com_ports.h"
#include "platform/serial/tcp_port.h"
#include "platform/serial/transport.h"
#include "platform/serial/waits.h"

namespace {

using Clock = std::chrono::steady_clock;

// One read takes whatever has arrived, up to this much: a Modbus reply (at most 256 bytes) and
// any Ravo reply the callers take fit in one.
constexpr std::size_t kReadAhead = 1024;

struct Port {
    std::unique_ptr<serial::Transport> line;  // none: closed
    double timeout_seconds = serial::kDefaultTimeoutSeconds;
    double character_seconds = 0;  // at the settings of the last open
    // Bytes read ahead of the caller: the callers take a reply byte by byte, the system hands
    // over what has arrived in one read. read_ahead[next, end) are yet to be handed out.
    std::vector<unsigned char> read_ahead;
    std::size_t next = 0;
    std::size_t end = 0;
    // A kept connection taken over: input that came while it waited is thrown away before the
    // first byte of the next request goes out, not only at the open.
    bool drop_before_write = false;

    bool has_read_ahead() const { return next < end; }
    void forget_read_ahead() { next = end = 0; }
};

std::array<Port, serial::kMaxPort + 1> g_ports;
// The time-out each number had when it was last set, which a connect to a server waits at
// most: the port's own time-out is only set after the open.
std::array<double, serial::kMaxPort + 1> g_last_timeout = [] {
    std::array<double, serial::kMaxPort + 1> t{};
    t.fill(serial::kDefaultTimeoutSeconds);
    return t;
}();
std::array<unsigned long, serial::kMaxPort + 1> g_open_count{};
// When each number's line last carried a byte of ours or to us: for a byte written, when it
// will have left the line. Kept across close and open, since a command opens the port anew for
// each exchange and the silence between frames spans them.
std::array<Clock::time_point, serial::kMaxPort + 1> g_line_busy_until{};
// Device server connections closed inside a KeepConnections scope, for the next open.
std::array<std::unique_ptr<serial::Transport>, serial::kMaxPort + 1> g_kept;
int g_keep_depth = 0;

constexpr size_t kOpenLogLimit = 4096;
std::vector<serial::OpenSettings> g_open_log;
std::string g_last_open_error;

bool valid_port(int port) {
    return port >= serial::kMinPort && port <= serial::kMaxPort;
}

Port* open_port(int port) {
    if (!valid_port(port) || !g_ports[port].line) {
        return nullptr;
    }
    return &g_ports[port];
}

int timeout_ms(const Port& p) {
    return serial::ms_of(p.timeout_seconds);
}

// A byte received is the last the line has carried: the bus is half-duplex, so the request it
// answers had left the line before it began, whatever the estimate for the request's bytes
// said. A pseudo-terminal or a socket carries a request in no time at all, and the estimate
// would hold the next request back by the request's own line time for nothing.
void note_received(int port) {
    g_line_busy_until[port] = Clock::now();
}

// Bytes handed to the system go out after those before them, one character time each.
void note_sent(int port, const Port& p, std::size_t bytes = 1) {
    const auto now = Clock::now();
    g_line_busy_until[port] =
        std::max(g_line_busy_until[port], now) +
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(p.character_seconds * static_cast<double>(bytes)));
}

int drop_input(int port, Port& p) {
    p.forget_read_ahead();
    bool any = false;
    const int rc = p.line->drop_input(any);
    if (any) {
        note_received(port);
    }
    return rc;
}

// Every port's kept-back bytes go out before a wait: the caller waits for the far end to act
// on what it wrote.
void send_all_kept_back() {
    for (Port& p : g_ports) {
        if (p.line) {
            (void)p.line->send_kept_back(timeout_ms(p));
        }
    }
}

// Sleeps until `deadline`, in slices when a hook is set; kSerialCancelled when the hook stopped
// it, else 0. An absolute deadline, so that the time spent getting here is not slept again.
int sleep_until_time(Clock::time_point deadline) {
    send_all_kept_back();
    if (!serial::wait_hook_set()) {
        std::this_thread::sleep_until(deadline);
        return 0;
    }
    for (;;) {
        if (serial::wait_cancelled()) {
            return kSerialCancelled;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(left, std::chrono::milliseconds(serial::kWaitSliceMs)));
    }
}

void log_open(int port, const std::string& device, const serial::Framing& f, int input_queue_size,
              int output_queue_size) {
    ++g_open_count[port];
    // The log serves tests and diagnostics; a long session must not grow it without end.
    if (g_open_log.size() >= kOpenLogLimit) {
        g_open_log.erase(g_open_log.begin(), g_open_log.begin() + kOpenLogLimit / 2);
    }
    g_open_log.push_back({port, device, f.baud_rate, f.parity, f.data_bits, f.stop_bits,
                          input_queue_size, output_queue_size});
}

// The connection kept for `port`, when it is still good; one the server closed meanwhile (it
// restarted, say) is closed here, and the open connects anew.
std::unique_ptr<serial::Transport> take_kept(int port) {
    std::unique_ptr<serial::Transport> kept = std::move(g_kept[port]);
    if (kept && !kept->usable()) {
        kept.reset();
    }
    return kept;
}

std::unique_ptr<serial::Transport> open_transport(int port, const std::string& device,
                                                  const serial::Framing& framing,
                                                  serial::OpenFailure& failure) {
    std::string why;
    if (const std::optional<serial::TcpTarget> target = serial::read_tcp_entry(device, why)) {
        return serial::open_device_server(port, device, *target, framing, g_last_timeout[port],
                                          failure);
    }
    if (!why.empty()) {
        failure = {kSerialNoDevice, why};
        return nullptr;
    }
    return serial::open_serial_port(device, framing, failure);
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
    const serial::Framing framing{baud_rate, parity, data_bits, stop_bits};
    Port& p = g_ports[port];
    if (p.line) {
        // Another caller takes the port over with its own settings: what the last one wrote
        // goes out first, as it would on a line.
        (void)p.line->send_kept_back(timeout_ms(p));
        if (const int rc = p.line->reapply(framing, g_last_open_error); rc != 0) {
            return rc;
        }
        p.character_seconds = serial::character_seconds(framing);
        log_open(port, *device, framing, input_queue_size, output_queue_size);
        return 0;
    }
    std::unique_ptr<serial::Transport> line = take_kept(port);
    const bool taken_over = line != nullptr;
    if (taken_over) {
        if (const int rc = line->reapply(framing, g_last_open_error); rc != 0) {
            g_kept[port] = std::move(line);  // still good for a caller with good settings
            return rc;
        }
    } else {
        serial::OpenFailure failure;
        line = open_transport(port, *device, framing, failure);
        if (!line) {
            g_last_open_error = failure.why;
            return failure.code;
        }
    }
    p = Port{};
    p.line = std::move(line);
    p.character_seconds = serial::character_seconds(framing);
    p.read_ahead.resize(kReadAhead);
    if (taken_over) {
        // Whatever came after the last exchange stopped reading (a reply too late for it) must
        // not be read as the answer to the next request.
        (void)drop_input(port, p);
        p.drop_before_write = true;
    }
    log_open(port, *device, framing, input_queue_size, output_queue_size);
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
    return drop_input(port, *p);
}

int FlushOutQ(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    // What was still to go never reaches the line; a character on its way finishes now.
    g_line_busy_until[port] = std::min(g_line_busy_until[port], Clock::now());
    return p->line->drop_output();
}

int ComWrtByte(int port, int byte) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    // A cancelled operation sends nothing more: half a request is better than a whole one the
    // user no longer wants (a keyword that switches the sensor's protocol, say).
    if (serial::wait_cancelled()) {
        return kSerialCancelled;
    }
    if (p->drop_before_write) {
        p->drop_before_write = false;
        (void)drop_input(port, *p);
    }
    const int rc = p->line->write_byte(static_cast<unsigned char>(byte), timeout_ms(*p));
    if (rc == 1) {
        note_sent(port, *p);
    }
    return rc;
}

// Hands out the bytes read ahead first; only when none are left does it read, taking in one
// system call whatever has arrived, and wait for a byte when nothing has. Each byte keeps the
// port's whole time-out.
int ComRdByte(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    p->drop_before_write = false;
    if (p->has_read_ahead()) {
        return p->read_ahead[p->next++];
    }
    if (const int rc = p->line->send_kept_back(timeout_ms(*p)); rc != 0) {
        return rc;
    }
    for (;;) {
        const long n = p->line->read_available(p->read_ahead);
        if (n > 0) {
            note_received(port);
            p->next = 1;
            p->end = static_cast<std::size_t>(n);
            return p->read_ahead[0];
        }
        if (n < 0) {
            return static_cast<int>(n);
        }
        const int ready = p->line->wait_readable(timeout_ms(*p));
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
    if (const int rc = p->line->send_kept_back(timeout_ms(*p)); rc != 0) {
        return rc;
    }
    return p->line->output_queue_length();
}

int CloseCom(int port) {
    Port* p = open_port(port);
    if (p == nullptr) {
        return kSerialNotOpen;
    }
    (void)p->line->send_kept_back(timeout_ms(*p));
    if (g_keep_depth > 0 && p->line->keepable() && p->line->usable()) {
        g_kept[port] = std::move(p->line);
    }
    // Bytes read ahead and not taken go with the port, as a terminal's input does at its close.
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

int sleep_for(double seconds) {
    return sleep_until_time(Clock::now() +
                            std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(std::max(seconds, 0.0))));
}

std::size_t write_frame(int port, std::span<const unsigned char> frame, int& error) {
    error = 0;
    Port* p = open_port(port);
    if (p == nullptr) {
        error = kSerialNotOpen;
        return 0;
    }
    // As for a byte: a cancelled operation sends nothing more.
    if (wait_cancelled()) {
        error = kSerialCancelled;
        return 0;
    }
    if (p->drop_before_write) {
        p->drop_before_write = false;
        (void)drop_input(port, *p);
    }
    const std::size_t written = p->line->write_frame(frame, timeout_ms(*p), error);
    if (written > 0) {
        note_sent(port, *p, written);
    }
    return written;
}

int wait_for_quiet_line(int port, double quiet_seconds) {
    if (!valid_port(port)) {
        return 0;
    }
    const auto quiet_at =
        g_line_busy_until[port] +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(quiet_seconds));
    return quiet_at > Clock::now() ? sleep_until_time(quiet_at) : 0;
}

KeepConnections::KeepConnections() {
    ++g_keep_depth;
}

KeepConnections::~KeepConnections() {
    if (--g_keep_depth == 0) {
        for (std::unique_ptr<Transport>& kept : g_kept) {
            kept.reset();
        }
    }
}

int kept_connections() {
    return static_cast<int>(std::count_if(g_kept.begin(), g_kept.end(),
                                          [](const auto& kept) { return kept != nullptr; }));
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
void set_connect_timeout(int port, double timeout_seconds) {
    if (valid_port(port)) {
        g_last_timeout[port] = timeout_seconds;
    }
}
bool speaks_modbus_tcp(int port) {
    if (const Port* p = open_port(port)) {
        return p->line->speaks_modbus_tcp();
    }
    const std::optional<std::string> entry = device_for_port(port);
    std::string why;
    const std::optional<TcpTarget> target =
        entry ? read_tcp_entry(*entry, why) : std::optional<TcpTarget>();
    return target && target->modbus_tcp;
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
