#pragma once
// The Modbus master: one request and its reply on a serial port, with the line settings
// given explicitly. On a port that is a Modbus TCP gateway (serial::speaks_modbus_tcp) the
// same request goes out in its TCP form: the MBAP header, no CRC, no silence between frames;
// the request and reply bytes of the result are then those TCP frames, as they went. It opens the
// port, writes the request, reads the reply and closes the port again on every path, and hands back
// what happened as a typed result: nothing here knows of a window or a message box. Callers narrate
// from the result, or from a Trace as the bytes move (a window shows the request before the wait
// for the reply).
//
//   modbus::LineSettings line{.port = 1, .parity = modbus::Parity::kEven, .timeout = 2.0};
//   const modbus::Result r = modbus::read_register(line, 1, 0);
//   if (r.accepted()) use(r.values[0]);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace modbus {

enum class Parity { kEven, kNone };

struct LineSettings {
    int port = 0;  // COM number
    Parity parity = Parity::kEven;
    double timeout = 2.0;  // seconds, for every byte read or written
    // Seconds to wait for the first reply byte once the request has left the line; 0: the
    // time-out. A scan asks many addresses where nobody answers: a short window ends each of
    // those waits early, while a reply that has begun still gets the full time-out per byte.
    double reply_window = 0;
    // Leave the port open after the exchange (a monitor sampling for hours), and take it over
    // when it is open already: the same descriptor, its settings applied again (a call, no
    // byte on the line) and its input queue emptied of any late reply. The caller closes it in
    // the end.
    bool keep_open = false;
};

enum class Outcome {
    kOk,            // the whole reply, CRC correct, from the address asked
    kWrongAddress,  // the whole reply, CRC correct, from another address than the one asked
    kException,     // an exception reply (the request's function code with the top bit set)
    kBadCrc,        // a whole reply (or exception) whose CRC does not match
    kWrongReply,    // a whole reply, CRC correct, that does not answer the request: another
                    // function, a byte count or number of values other than asked, a write's
                    // echo other than what was written (Result::mismatch says which)
    kBadHeader,     // over Modbus TCP: a reply whose header does not answer the request (another
                    // transaction, a protocol other than Modbus, a length no frame has)
    kShortReply,    // some bytes came, then the line fell silent (or failed)
    kNoReply,       // not one byte within the time-out
    kWriteFailed,   // a request byte did not go out; the port is closed again
    kCannotOpen,    // the port did not open; nothing was sent
    kCancelled,     // the user stopped the wait (the serial layer's hook); the port is closed
};

// A word or two for a person ("no reply", "bad CRC").
const char* to_string(Outcome outcome);

// What in a reply (kWrongReply) does not answer the request; `expected` and `got` in
// ReplyCheck and Result hold the two numbers compared.
enum class Mismatch {
    kNone,
    kFunction,      // the reply is to another function code
    kByteCount,     // the byte count is not that of the values asked
    kValueCount,    // the frame holds another number of values than its byte count says
    kEchoRegister,  // a write's echo names another register (or first register)
    kEchoValue,     // a single write's echo holds another value (or coil state)
    kEchoCount,     // a multiple write's reply confirms another count
};

struct [[nodiscard]] Result {
    Outcome outcome = Outcome::kNoReply;
    // kException: the exception code (1 illegal function, 2 illegal data address, ...).
    uint8_t exception_code = 0;
    // kWrongReply: what does not answer the request, what the request asked and what came.
    // kBadHeader: nothing here; the header is in `reply`.
    Mismatch mismatch = Mismatch::kNone;
    unsigned expected = 0;
    unsigned got = 0;
    // kCannotOpen: the serial layer's code and a sentence on why (rights, busy, no device).
    int open_error = 0;
    std::string open_reason;
    // kNoReply, kShortReply and kWriteFailed: the serial layer's code when the line itself
    // failed (kSerialIoError: the device went away, the line hung up) rather than fell silent;
    // 0 otherwise. A failed read returns at once, so a caller that holds the port open must
    // close it then, or its next exchange fails as fast and it spins.
    int line_error = 0;
    // kOk and kWrongAddress. Functions 3 and 4: the register values; 1 and 2: the bits, 0 or
    // 1 each; 5 and 6: the echoed register and value; 15 and 16: the start and the count.
    std::vector<uint16_t> values;
    std::vector<uint8_t> request;  // as built, whether or not it all went out
    std::vector<uint8_t> reply;    // every byte that arrived, whole or not
    bool modbus_tcp = false;       // request and reply are Modbus TCP frames (MBAP header)

    [[nodiscard]] bool ok() const { return outcome == Outcome::kOk; }
    // A whole reply with a correct CRC: what a lenient caller takes as an answer, because a
    // sensor asked at address 0 answers with its own address.
    [[nodiscard]] bool accepted() const {
        return outcome == Outcome::kOk || outcome == Outcome::kWrongAddress;
    }
    // The reply arrived whole (good or bad CRC, exception or not, answering the request or
    // not): a trace line shows it.
    [[nodiscard]] bool reply_complete() const {
        return accepted() || outcome == Outcome::kException || outcome == Outcome::kBadCrc ||
               outcome == Outcome::kWrongReply || outcome == Outcome::kBadHeader;
    }
    // The address the reply came from: its first byte, or over Modbus TCP the unit of its
    // header. Nothing before the reply has that byte.
    [[nodiscard]] std::optional<unsigned> reply_address() const;
};

// Told of the bytes as they move, for a transcript that grows during the exchange.
class Trace {
  public:
    virtual ~Trace() = default;
    // The whole request went out; the wait for the reply begins.
    virtual void request_sent(std::span<const uint8_t> /*request*/) {}
};

// Function 3 for `count` registers from `reg` (count 1 is what the sensors answer).
[[nodiscard]] Result read_registers(const LineSettings& line, unsigned address, unsigned reg,
                                    unsigned count = 1, Trace* trace = nullptr);
inline Result read_register(const LineSettings& line, unsigned address, unsigned reg,
                            Trace* trace = nullptr) {
    return read_registers(line, address, reg, 1, trace);
}

// Function 6: writes `value` into `reg`; the reply is the echo of the request.
[[nodiscard]] Result write_register(const LineSettings& line, unsigned address, unsigned reg,
                                    unsigned value, Trace* trace = nullptr);

// The four tables of a Modbus device. Register numbers are as on the wire, from 0.
enum class Table { kCoils, kDiscreteInputs, kHoldingRegisters, kInputRegisters };

// How many values one request may read (125 registers, 2000 bits) or write (123 registers,
// 1968 coils): what fits in a reply or request of 256 bytes.
unsigned max_read_count(Table table);
unsigned max_write_count(Table table);

// Functions 1, 2, 3 and 4: `count` values (1 to max_read_count) from `start`: registers, or
// bits as 0 and 1. A count out of range is the caller's mistake: std::invalid_argument.
[[nodiscard]] Result read_table(const LineSettings& line, unsigned address, Table table,
                                unsigned start, unsigned count, Trace* trace = nullptr);

// Writes `values` from `start` into holding registers (function 6 for one, 16 for several) or
// coils (5 for one, 15 for several; any value but 0 sets the coil). The other tables cannot be
// written, and more values than max_write_count cannot be sent: std::invalid_argument.
[[nodiscard]] Result write_table(const LineSettings& line, unsigned address, Table table,
                                 unsigned start, std::span<const uint16_t> values,
                                 Trace* trace = nullptr);

// A request that is written and not answered by this call (an RTU frame; over Modbus TCP it
// goes out in that form, and `request` holds it so): the port stays open after the last byte
// (whoever opens it next takes it over with new settings; the caller closes it in the end).
// `written` counts the bytes that went out.
struct [[nodiscard]] SendResult {
    Outcome outcome = Outcome::kOk;  // kOk, kWriteFailed, kCannotOpen or kCancelled
    int open_error = 0;
    std::string open_reason;
    std::vector<uint8_t> request;
    std::size_t written = 0;
};
[[nodiscard]] SendResult send_request(const LineSettings& line, std::span<const uint8_t> request);

// The reply shape the master expects after a request: the bytes of a normal reply. An
// exception reply is 5 bytes whatever the request.
inline constexpr std::size_t kExceptionReplySize = 5;
inline constexpr uint8_t kExceptionFlag = 0x80;

// Checks an RTU reply that arrived whole against the RTU request it answers: the outcome (kOk,
// kWrongAddress, kException, kBadCrc or kWrongReply) and the values (for functions 1 and 2, the
// bits asked for, the padding of the last byte dropped). A reply answers only with the
// request's function code, a byte count and as many values as asked, and for a write the echo
// of what was written; anything else from a device is no answer, however good its CRC. Pure,
// for the master, the scan and the fuzzers. A request to address 0 accepts any replying
// address.
struct ReplyCheck {
    Outcome outcome = Outcome::kBadCrc;
    uint8_t exception_code = 0;
    Mismatch mismatch = Mismatch::kNone;
    unsigned expected = 0;
    unsigned got = 0;
    std::vector<uint16_t> values;
};
ReplyCheck check_reply(std::span<const uint8_t> reply, std::span<const uint8_t> request);

}  // namespace modbus
