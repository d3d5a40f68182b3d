#include "modbus/master.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "modbus/frame.h"
#include "modbus/tcp_frame.h"
#include "platform/serial/serial.h"

namespace modbus {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr long kBaudRate = 9600;
// A character on the line: start bit, 8 data bits, parity bit, stop bit (the longer 8E1 frame
// is assumed, so the figure is never short).
constexpr double kBitsPerByte = 11;
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
// A request is 8 bytes and a reply at most 255: 512 leaves room for a stale reply too.
constexpr int kQueueSize = 512;
constexpr std::size_t kCrcBytes = 2;
// Address and function come before anything that tells the reply's shape.
constexpr std::size_t kReplyHeadSize = 2;

int parity_code(Parity parity) {
    return parity == Parity::kNone ? kParityNone : kParityEven;
}

// Opens the port with the Modbus line settings and the time-out; false when it did not open.
bool open_line(const LineSettings& line, int& open_error, std::string& open_reason) {
    // A device server's name and connect get the exchange's time-out too, not the layer's
    // default: `read --timeout 0.5` must not wait 5 s for a name that gets no answer.
    serial::set_connect_timeout(line.port, line.timeout);
    const int opened = OpenComConfig(line.port, "", kBaudRate, parity_code(line.parity), kDataBits,
                                     kStopBits, kQueueSize, kQueueSize);
    if (opened < 0) {
        open_error = opened;
        open_reason = serial::last_open_error_text();
        return false;
    }
    SetComTime(line.port, line.timeout);
    return true;
}

// A line that fell silent is no fault of the line, nor is a cancel; anything else is.
int line_error_of(int serial_code) {
    return serial_code == kSerialTimeout || serial_code == kSerialCancelled ? 0 : serial_code;
}

bool reads_registers(unsigned function) {
    return function == kReadHoldingRegisters || function == kReadInputRegisters;
}
bool reads_bits(unsigned function) {
    return function == kReadCoils || function == kReadDiscreteInputs;
}

std::size_t normal_reply_size(unsigned function, unsigned count) {
    // Functions 1 to 4: address, function, byte count, the data (two bytes a register, a bit
    // each coil or input), CRC. Functions 5, 6, 15 and 16 answer with 8 bytes (the echo, or
    // address, function, start, count, CRC).
    function &= 0xFF;
    if (reads_registers(function)) {
        return 5 + 2 * static_cast<std::size_t>(count);
    }
    if (reads_bits(function)) {
        return 5 + (static_cast<std::size_t>(count) + 7) / 8;
    }
    return kWriteEchoSize;
}

// Each Modbus TCP request gets its own transaction number, which the reply repeats: a reply
// to an earlier request is then never taken for this one's.
uint16_t next_transaction() {
    static uint16_t last = 0;
    return ++last;
}

// A frame on the line must follow the one before it (a reply to the last request, the tail of a
// late one, our own request) after a silence of 3.5 characters, or the receivers take both for
// one frame and drop it. The wait counts from the last byte the serial layer saw on this COM
// number, across the close and reopen between exchanges; time already gone counts, so after a
// time-out nothing is waited. kSerialCancelled when the user stopped the wait.
int keep_frames_apart(const LineSettings& line) {
    return serial::wait_for_quiet_line(line.port, silent_interval(kBaudRate));
}

void close_unless_kept(const LineSettings& line) {
    if (!line.keep_open) {
        CloseCom(line.port);
    }
}

// The first byte's wait: the reply window starts when the request's last byte has left the
// line, which is the request's own line time after the write returned.
double first_byte_wait(const LineSettings& line, std::size_t request_size) {
    if (line.reply_window <= 0) {
        return line.timeout;
    }
    return line.reply_window + static_cast<double>(request_size) * kBitsPerByte / kBaudRate;
}

// Line time of `bytes` bytes at the Modbus baud rate.
Seconds line_time(std::size_t bytes) {
    return Seconds(static_cast<double>(bytes) * kBitsPerByte / kBaudRate);
}

// The reply's bytes, each within its own wait (the first the reply window, every later one the
// line's time-out), but none past the exchange's deadline: a sensor that trickles one byte just
// inside every time-out must not hold the caller for as long as it keeps going. The whole reply
// gets the first byte's wait, one time-out more for the gaps a slow sensor or an adapter
// leaves, and the line time of the longest reply the request can get; a sensor that answers at
// line speed never comes near it. A stop still ends any wait within a slice of the serial
// layer's wait hook.
class ReplyReader {
  public:
    ReplyReader(const LineSettings& line, double first_wait, std::size_t longest_reply)
        : line_(line),
          first_wait_(first_wait),
          deadline_(Clock::now() +
                    std::chrono::duration_cast<Clock::duration>(Seconds(first_wait + line.timeout) +
                                                                line_time(longest_reply))) {}
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;
    // A caller that keeps the port open finds the time-out it set.
    ~ReplyReader() { SetComTime(line_.port, line_.timeout); }

    // A byte, or the serial layer's negative code (kSerialTimeout once the deadline passed).
    int next(bool first) {
        const double left = Seconds(deadline_ - Clock::now()).count();
        if (left <= 0) {
            return kSerialTimeout;
        }
        SetComTime(line_.port, std::min(first ? first_wait_ : line_.timeout, left));
        return ComRdByte(line_.port);
    }

  private:
    const LineSettings& line_;
    double first_wait_;
    Clock::time_point deadline_;
};

// Reads the reply byte by byte: the first two bytes tell a normal reply from an exception,
// which repeats the request's function code with the top bit set. Any other byte there (noise
// ahead of a reply, say) leaves the normal length in force. Returns false when a read failed
// before the reply was whole, with its code in `error` (a cancel, a silent or a failed line).
bool read_reply(const LineSettings& line, double first_wait, unsigned function,
                std::size_t normal_size, std::vector<uint8_t>& reply, int& error) {
    // An exception reply is shorter than any normal one.
    ReplyReader reader(line, first_wait, normal_size);
    const uint8_t exception_function = static_cast<uint8_t>((function & 0xFF) | kExceptionFlag);
    std::size_t size = normal_size;
    while (reply.size() < size) {
        const int b = reader.next(reply.empty());
        if (b < 0) {
            error = b;
            return false;
        }
        reply.push_back(static_cast<uint8_t>(b));
        if (reply.size() == kReplyHeadSize && reply[1] == exception_function) {
            size = kExceptionReplySize;
        }
    }
    return true;
}

// A Modbus TCP reply: the header says how many bytes follow it. False as read_reply.
// `normal_size` is the RTU size of the reply the request asks for; its TCP form trades the CRC
// for the header.
bool read_tcp_reply(const LineSettings& line, double first_wait, std::size_t normal_size,
                    std::vector<uint8_t>& reply, int& error) {
    ReplyReader reader(line, first_wait, normal_size - kCrcBytes + kMbapHeaderSize - 1);
    std::size_t size = kMbapHeaderSize;
    while (reply.size() < size) {
        const int b = reader.next(reply.empty());
        if (b < 0) {
            error = b;
            return false;
        }
        reply.push_back(static_cast<uint8_t>(b));
        if (reply.size() == kMbapHeaderSize) {
            const std::optional<MbapHeader> head = read_mbap_header(reply);
            // A length that cannot be a frame's: what came is all that is taken.
            if (head->length >= 2 && head->length <= kMaxMbapLength) {
                size = kMbapHeaderSize - 1 + head->length;
            }
        }
    }
    return true;
}

// A whole Modbus TCP reply checked as the RTU reply it stands for, once its header answers
// the request's.
ReplyCheck check_tcp_reply(std::span<const uint8_t> reply, std::span<const uint8_t> request,
                           std::span<const uint8_t> rtu_request) {
    const std::optional<MbapHeader> got = read_mbap_header(reply);
    const std::optional<MbapHeader> sent = read_mbap_header(request);
    if (!got || !sent || got->transaction != sent->transaction || got->protocol != 0 ||
        reply.size() != kMbapHeaderSize - 1 + got->length) {
        ReplyCheck c;
        c.outcome = Outcome::kBadHeader;
        return c;
    }
    return check_reply(tcp_to_rtu(reply), rtu_request);
}

Result exchange(const LineSettings& line, std::span<const uint8_t> rtu_request, unsigned function,
                unsigned count, Trace* trace) {
    Result r;
    r.request.assign(rtu_request.begin(), rtu_request.end());
    if (!open_line(line, r.open_error, r.open_reason)) {
        r.outcome = Outcome::kCannotOpen;
        return r;
    }
    const bool tcp = serial::speaks_modbus_tcp(line.port);
    if (tcp) {
        r.request = rtu_to_tcp(rtu_request, next_transaction());
        r.modbus_tcp = true;
    }
    const std::span<const uint8_t> request = r.request;
    if (line.keep_open) {
        // On a line held open, a reply that came too late for the last request waits in the
        // queue; it must not be taken for the answer to this one.
        FlushInQ(line.port);
    }
    // A gateway keeps its own line's silences; between TCP frames there is nothing to wait.
    int error = tcp ? 0 : keep_frames_apart(line);
    if (error != 0 || serial::write_frame(line.port, request, error) != request.size()) {
        // A cancelled exchange closes the line even when it was to be kept: the user has
        // stopped whatever held it open.
        const bool cancelled = error == kSerialCancelled;
        if (cancelled) {
            CloseCom(line.port);
        } else {
            close_unless_kept(line);
        }
        r.outcome = cancelled ? Outcome::kCancelled : Outcome::kWriteFailed;
        r.line_error = line_error_of(error);
        return r;
    }
    if (trace != nullptr) {
        trace->request_sent(request);
    }
    const double first_wait = first_byte_wait(line, tcp ? 0 : request.size());
    const std::size_t normal_size = normal_reply_size(function, count);
    const bool whole = tcp ? read_tcp_reply(line, first_wait, normal_size, r.reply, error)
                           : read_reply(line, first_wait, function, normal_size, r.reply, error);
    if (error == kSerialCancelled) {
        CloseCom(line.port);
        r.outcome = Outcome::kCancelled;
        return r;
    }
    close_unless_kept(line);
    if (!whole) {
        r.outcome = r.reply.empty() ? Outcome::kNoReply : Outcome::kShortReply;
        r.line_error = line_error_of(error);
        return r;
    }
    ReplyCheck check =
        tcp ? check_tcp_reply(r.reply, r.request, rtu_request) : check_reply(r.reply, rtu_request);
    r.outcome = check.outcome;
    r.exception_code = check.exception_code;
    r.mismatch = check.mismatch;
    r.expected = check.expected;
    r.got = check.got;
    r.values = std::move(check.values);
    return r;
}

unsigned function_reading(Table table) {
    switch (table) {
        case Table::kCoils:
            return kReadCoils;
        case Table::kDiscreteInputs:
            return kReadDiscreteInputs;
        case Table::kHoldingRegisters:
            return kReadHoldingRegisters;
        case Table::kInputRegisters:
            return kReadInputRegisters;
    }
    return kReadHoldingRegisters;
}

bool bit_table(Table table) {
    return table == Table::kCoils || table == Table::kDiscreteInputs;
}

}  // namespace

const char* to_string(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kWrongAddress:
            return "wrong address";
        case Outcome::kException:
            return "exception";
        case Outcome::kBadCrc:
            return "bad CRC";
        case Outcome::kWrongReply:
            return "wrong reply";
        case Outcome::kBadHeader:
            return "bad header";
        case Outcome::kShortReply:
            return "short reply";
        case Outcome::kNoReply:
            return "no reply";
        case Outcome::kWriteFailed:
            return "write failed";
        case Outcome::kCannotOpen:
            return "cannot open";
        case Outcome::kCancelled:
            return "cancelled";
    }
    return "unknown";
}

ReplyCheck check_reply(std::span<const uint8_t> reply, std::span<const uint8_t> request) {
    ReplyCheck c;
    if (reply.size() < kExceptionReplySize || !crc_matches(reply) ||
        request.size() < kRequestSize - kCrcBytes) {
        c.outcome = Outcome::kBadCrc;
        return c;
    }
    auto wrong = [&c](Mismatch what, unsigned expected, unsigned got) {
        c.outcome = Outcome::kWrongReply;
        c.mismatch = what;
        c.expected = expected;
        c.got = got;
        c.values.clear();
        return c;
    };
    const unsigned address = request[0];
    const unsigned function = request[1];
    const unsigned field1 = be16(request, 2);
    const unsigned field2 = be16(request, 4);
    if (reply.size() == kExceptionReplySize && (reply[1] & kExceptionFlag) != 0) {
        if (reply[1] != (function | kExceptionFlag)) {
            return wrong(Mismatch::kFunction, function, reply[1] & 0x7FU);
        }
        c.outcome = Outcome::kException;
        c.exception_code = reply[2];
        return c;
    }
    if (reply[1] != function) {
        return wrong(Mismatch::kFunction, function, reply[1]);
    }
    // After address and function: a read's byte count and data; a write's two echoed fields.
    const std::size_t data_size = reply.size() - kReplyHeadSize - kCrcBytes;
    if (reads_registers(function) || reads_bits(function)) {
        const unsigned count = field2;
        const unsigned byte_count = reads_registers(function) ? 2 * count : (count + 7) / 8;
        if (reply[2] != byte_count) {
            return wrong(Mismatch::kByteCount, byte_count, reply[2]);
        }
        // What follows the byte count must be what it says: a frame cut or padded to fit a
        // length is no answer either.
        if (data_size - 1 != byte_count) {
            return wrong(Mismatch::kValueCount, byte_count, static_cast<unsigned>(data_size - 1));
        }
        if (reads_registers(function)) {
            for (unsigned i = 0; i < count; ++i) {
                c.values.push_back(static_cast<uint16_t>(be16(reply, 3 + 2 * std::size_t{i})));
            }
        } else {
            // The first bit in the lowest bit of the first byte; the last byte's padding bits
            // are nobody's.
            for (unsigned i = 0; i < count; ++i) {
                c.values.push_back(static_cast<uint16_t>((reply[3 + i / 8] >> (i % 8)) & 1U));
            }
        }
    } else if (function == kWriteSingleCoil || function == kWriteSingleRegister ||
               function == kWriteMultipleCoils || function == kWriteMultipleRegisters) {
        constexpr std::size_t kEchoFields = 4;
        if (data_size != kEchoFields) {
            return wrong(Mismatch::kValueCount, kEchoFields, static_cast<unsigned>(data_size));
        }
        const unsigned echoed1 = be16(reply, 2);
        const unsigned echoed2 = be16(reply, 4);
        if (echoed1 != field1) {
            return wrong(Mismatch::kEchoRegister, field1, echoed1);
        }
        if (echoed2 != field2) {
            const bool single = function == kWriteSingleCoil || function == kWriteSingleRegister;
            return wrong(single ? Mismatch::kEchoValue : Mismatch::kEchoCount, field2, echoed2);
        }
        c.values = {static_cast<uint16_t>(echoed1), static_cast<uint16_t>(echoed2)};
    } else if (reply.size() >= kWriteEchoSize) {
        c.values = {static_cast<uint16_t>(be16(reply, 2)), static_cast<uint16_t>(be16(reply, 4))};
    }
    const bool from_asked = address == 0 || reply[0] == address;
    c.outcome = from_asked ? Outcome::kOk : Outcome::kWrongAddress;
    return c;
}

Result read_registers(const LineSettings& line, unsigned address, unsigned reg, unsigned count,
                      Trace* trace) {
    const auto request = build_request(address, kReadHoldingRegisters, reg, count);
    return exchange(line, request, kReadHoldingRegisters, count, trace);
}

Result write_register(const LineSettings& line, unsigned address, unsigned reg, unsigned value,
                      Trace* trace) {
    const auto request = build_request(address, kWriteSingleRegister, reg, value);
    return exchange(line, request, kWriteSingleRegister, 1, trace);
}

unsigned max_read_count(Table table) {
    return bit_table(table) ? 2000 : 125;
}
unsigned max_write_count(Table table) {
    return bit_table(table) ? 1968 : 123;
}

Result read_table(const LineSettings& line, unsigned address, Table table, unsigned start,
                  unsigned count, Trace* trace) {
    if (count < 1 || count > max_read_count(table)) {
        throw std::invalid_argument("Modbus read of " + std::to_string(count) + " values");
    }
    const unsigned function = function_reading(table);
    const auto request = build_request(address, function, start, count);
    return exchange(line, request, function, count, trace);
}

Result write_table(const LineSettings& line, unsigned address, Table table, unsigned start,
                   std::span<const uint16_t> values, Trace* trace) {
    if (table != Table::kHoldingRegisters && table != Table::kCoils) {
        throw std::invalid_argument("only holding registers and coils can be written");
    }
    if (values.empty() || values.size() > max_write_count(table)) {
        throw std::invalid_argument("Modbus write of " + std::to_string(values.size()) + " values");
    }
    const bool coils = table == Table::kCoils;
    if (values.size() == 1) {
        const unsigned function = coils ? kWriteSingleCoil : kWriteSingleRegister;
        const unsigned value = coils ? (values[0] != 0 ? kCoilOn : 0) : values[0];
        const auto request = build_request(address, function, start, value);
        return exchange(line, request, function, 1, trace);
    }
    const auto request = coils ? build_write_coils_request(static_cast<uint8_t>(address),
                                                           static_cast<uint16_t>(start), values)
                               : build_write_multiple_request(static_cast<uint8_t>(address),
                                                              static_cast<uint16_t>(start), values);
    return exchange(line, request, coils ? kWriteMultipleCoils : kWriteMultipleRegisters,
                    static_cast<unsigned>(values.size()), trace);
}

std::optional<unsigned> Result::reply_address() const {
    const std::size_t at = modbus_tcp ? kMbapHeaderSize - 1 : 0;
    if (reply.size() <= at) {
        return std::nullopt;
    }
    return reply[at];
}

SendResult send_request(const LineSettings& line, std::span<const uint8_t> rtu_request) {
    SendResult r;
    r.request.assign(rtu_request.begin(), rtu_request.end());
    if (!open_line(line, r.open_error, r.open_reason)) {
        r.outcome = Outcome::kCannotOpen;
        return r;
    }
    const bool tcp = serial::speaks_modbus_tcp(line.port);
    if (tcp) {
        r.request = rtu_to_tcp(rtu_request, next_transaction());
    }
    int error = tcp ? 0 : keep_frames_apart(line);
    if (error == 0) {
        r.written = serial::write_frame(line.port, r.request, error);
    }
    if (r.written != r.request.size()) {
        CloseCom(line.port);
        r.outcome = error == kSerialCancelled ? Outcome::kCancelled : Outcome::kWriteFailed;
    }
    return r;
}

}  // namespace modbus
