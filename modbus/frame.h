#pragma once
// Modbus RTU frames as bytes: building and checking, with no I/O. The tool, the simulator and
// the tests share these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

inline constexpr std::size_t kRequestSize = 8;
inline constexpr std::size_t kReadReplySize = 7;  // function 3, one register
inline constexpr std::size_t kWriteEchoSize = 8;  // function 6

// The silence that separates two frames on a serial line, in seconds: 3.5 characters of 11
// bits (start, 8 data bits, parity or a second stop bit, stop), 4.01 ms at 9600 baud. Above
// 19200 baud it is fixed at 1.75 ms, so that a receiver's timer need not keep pace with ever
// shorter characters.
constexpr double silent_interval(long baud_rate) {
    return baud_rate > 19200 ? 0.00175 : 3.5 * 11.0 / static_cast<double>(baud_rate);
}

inline constexpr uint8_t kReadCoils = 1;
inline constexpr uint8_t kReadDiscreteInputs = 2;
inline constexpr uint8_t kReadHoldingRegisters = 3;
inline constexpr uint8_t kReadInputRegisters = 4;
inline constexpr uint8_t kWriteSingleCoil = 5;
inline constexpr uint8_t kWriteSingleRegister = 6;
inline constexpr uint8_t kWriteMultipleCoils = 15;
inline constexpr uint8_t kWriteMultipleRegisters = 16;

// The value function 5 writes to set a coil; 0 clears it.
inline constexpr uint16_t kCoilOn = 0xFF00;

// Address and function: low 8 bits; the two fields: low 16 bits, high byte first.
std::array<uint8_t, kRequestSize> build_request(unsigned address, unsigned function,
                                                unsigned field1, unsigned field2);

// Appends the CRC (low byte first) to a frame body.
void append_crc(std::vector<uint8_t>& frame);

// Whether the last two bytes are the CRC of the bytes before them.
bool crc_matches(std::span<const uint8_t> frame);

// The 16-bit value at offset (high byte first).
inline unsigned be16(std::span<const uint8_t> bytes, std::size_t offset) {
    return (static_cast<unsigned>(bytes[offset]) << 8) | bytes[offset + 1];
}

// A request as a slave sees it.
struct Request {
    uint8_t address = 0;
    uint8_t function = 0;
    uint16_t start = 0;            // first register
    uint16_t count = 0;            // function 3 and 16: registers; function 6: the value written
    std::vector<uint16_t> values;  // function 16: the registers' new values
};

enum class ParseStatus {
    kComplete,   // a whole frame with a good CRC
    kNeedMore,   // the bytes so far are the start of a frame
    kBadCrc,     // a whole frame whose CRC does not match
    kMalformed,  // cannot be a request this side understands
};

struct ParseResult {
    ParseStatus status = ParseStatus::kNeedMore;
    std::size_t size = 0;  // bytes the frame takes (kComplete, kBadCrc)
    Request request;
};

// Looks for one request at the start of `bytes`. Functions 3, 6 and 16 have known lengths;
// others are taken as the eight-byte shape most requests have.
ParseResult parse_request(std::span<const uint8_t> bytes);

// Replies a slave sends.
std::vector<uint8_t> build_read_reply(uint8_t address, std::span<const uint16_t> registers);
std::vector<uint8_t> build_exception(uint8_t address, uint8_t function, uint8_t code);
std::vector<uint8_t> build_write_single_echo(uint8_t address, uint16_t reg, uint16_t value);
std::vector<uint8_t> build_write_multiple_reply(uint8_t address, uint16_t start, uint16_t count);

// The function-16 request that writes `values` from register `start`.
std::vector<uint8_t> build_write_multiple_request(uint8_t address, uint16_t start,
                                                  std::span<const uint16_t> values);

// The function-15 request that sets (any value but 0) or clears the coils from `start`, eight
// to a byte, the first coil in the lowest bit.
std::vector<uint8_t> build_write_coils_request(uint8_t address, uint16_t start,
                                               std::span<const uint16_t> values);

}  // namespace modbus
