#pragma once
// The serial port operations that the protocol code calls. Ports are addressed by their COM
// number; com_ports.h says which Linux device stands behind a number.
//
// Results follow one rule: 0 (or a count, or a byte) on success, a negative code on failure.
// A read that waited out the port's time-out returns kSerialTimeout (-99), so the framing code
// can tell a silent line from a broken one.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The codes lie apart from the protocol layers' small negative numbers, so that a status that
// holds either never means two things.
enum SerialError : int {
    kSerialInvalidPort = -102,   // caller's mistake: port number outside 1..255
    kSerialNotOpen = -103,       // caller's mistake: the port is not open
    kSerialNoDevice = -106,      // nothing behind that COM number
    kSerialBusy = -107,          // another program holds the port
    kSerialNoPermission = -108,  // the device exists but we may not open it
    kSerialIoError = -110,       // the operating system reported a failure (unplugged, hang-up)
    kSerialModbusOnly = -111,    // a Modbus TCP gateway: only Modbus requests pass it
    kSerialCancelled = -120,     // the wait hook asked to stop waiting (the user cancelled)
    kSerialTimeout = -99,        // nothing moved within the port's time-out
};

// Parity codes as the callers pass them.
inline constexpr int kParityNone = 0;
inline constexpr int kParityEven = 2;

int OpenComConfig(int port, const char* device_name, long baud_rate, int parity, int data_bits,
                  int stop_bits, int input_queue_size, int output_queue_size);
int SetComTime(int port, double timeout_seconds);
int FlushInQ(int port);
int FlushOutQ(int port);
int ComWrtByte(int port, int byte);
int ComRdByte(int port);
int GetOutQLen(int port);
int CloseCom(int port);

void Delay(double seconds);
void FillBytes(void* buffer, int start, int count, int value);

namespace serial {

// A front end that must stay responsive while an exchange waits (the window) sets a hook.
// Every wait of the layer (a byte read or write, Delay, sleep_for) is then cut into slices of
// at most kWaitSliceMs, and the hook runs before each slice and before every byte written:
// it serves the front end's events and answers true to stop. The call then returns
// kSerialCancelled at once, and keeps doing so for as long as the hook says true. Without a
// hook (the command line, the tests of the core) every wait is one poll(), as it always was.
using WaitHook = bool (*)(void* context);
inline constexpr int kWaitSliceMs = 20;
void set_wait_hook(WaitHook hook, void* context);
// Whether a hook is set: a caller with waits of its own (a monitor between samples) then waits
// through sleep_for, so that the front end stays served.
bool wait_hook_set();

// Sleeps, in slices when a hook is set; kSerialCancelled when the hook stopped it, else 0.
int sleep_for(double seconds);

// Writes a whole frame (a request) to the open COM `port` in one piece: one write(2) to a
// terminal, so that no gap opens inside it (the scheduler's, or the hook's serving of a
// window between two bytes), which would end an RTU frame early for every receiver. The hook
// is asked once, before the frame. Returns the count that went out; `error` is the code that
// stopped the rest (kSerialCancelled when the hook stopped the frame before its first byte), 0
// when all of it went out.
std::size_t write_frame(int port, std::span<const unsigned char> frame, int& error);

// What one successful OpenComConfig asked for. Linux pseudo-terminals ignore parity, so tests
// check the parity a caller asked for here rather than on the line.
struct OpenSettings {
    int port = 0;
    std::string device;
    long baud_rate = 0;
    int parity = 0;
    int data_bits = 0;
    int stop_bits = 0;
    int input_queue_size = 0;
    int output_queue_size = 0;
};

// Every open since the last clear, oldest first (also the reopen of a port already open).
const std::vector<OpenSettings>& open_log();
void clear_open_log();

bool is_open(int port);
double port_timeout(int port);  // seconds; negative when the port is not open

// A sentence for a person about the last failed open (e.g. missing rights and the dialout
// group), or empty. The texts the callers show in the window stay as they are; this is for
// the command line's stderr.
std::string last_open_error_text();

// How many times COM `port` has opened in this program (a reopen of an open port counts).
unsigned long open_count(int port);

// The tcp://HOST:PORT of the device server that COM `port` stands for, or empty when the
// number is a terminal (or nothing). Reads the port folder entry; no connection is made.
std::string server_of(int port);

// Whether COM `port` is a Modbus TCP gateway (a port folder entry modbus-tcp://HOST:PORT):
// the open connection when the port is open, else its entry, read without connecting. Such a
// port carries Modbus requests in their TCP form (MBAP header, no CRC) and nothing else: the
// gateway puts them on its own line, so no RTU frame and no other protocol can pass it.
bool speaks_modbus_tcp(int port);

// The time-out the next open of COM `port` gives a device server's name and connect, which
// is otherwise the time-out the number last had (the default at first): a caller with a
// time-out of its own sets it here before OpenComConfig, since SetComTime needs an open port.
void set_connect_timeout(int port, double timeout_seconds);

// Time-out of a port opened without SetComTime.
inline constexpr double kDefaultTimeoutSeconds = 5.0;

// Waits until the line of COM `port` has been quiet for `quiet_seconds` since the last byte
// this program sent or received on that number, whether the port is open now or not: a byte
// written counts from when it will have left the line at the port's baud rate. Time that has
// passed already counts, so after a time-out nothing is waited. A framing that separates its
// frames by silence (Modbus RTU: 3.5 characters) calls it before each request. 0, or
// kSerialCancelled when the wait hook stopped it.
int wait_for_quiet_line(int port, double quiet_seconds);

// One connection per command. While one of these lives, CloseCom on a port of a serial device
// server keeps the connection and its lock, and the next OpenComConfig of that number takes
// the connection over (its settings are the server's, as when a port that is open is opened
// again), having thrown away whatever input the last exchange left (a late reply is never
// read as the next one's) and again before the first byte written. A connection that failed,
// or that the server closed, is not kept: the next open connects anew. When the last scope
// ends, every kept connection closes. A terminal is opened and closed with each exchange as
// before; scopes nest.
//
//   int main() {
//       serial::KeepConnections keep;  // the whole command: one connection, however many
//       return run_command();          // exchanges open and close the port
//   }
//
// Most device servers serve one client at a time: without this, each exchange of a command
// would connect anew, and such a server may refuse or delay the next connection.
class [[nodiscard]] KeepConnections {
  public:
    KeepConnections();
    ~KeepConnections();
    KeepConnections(const KeepConnections&) = delete;
    KeepConnections& operator=(const KeepConnections&) = delete;
};

// How many connections are kept now, waiting to be taken over.
int kept_connections();

}  // namespace serial
