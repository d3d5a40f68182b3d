#pragma once
// Ravo frames as bytes: building, the CRC and parsing, with no I/O. The tool, the simulator
// and the tests share these.
//
//   0x81 | header byte | header value (3 bytes, MSB first) | 4 zero bytes |
//   length N (2 bytes, MSB first) | N payload bytes | CRC (2 bytes, MSB first)
//
// The CRC is the Modbus CRC step with the register starting at 0 and every byte
// complemented before it is fed in; it covers the start byte, the header and the payload.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ravo {

inline constexpr uint8_t kStartByte = 0x81;
inline constexpr std::size_t kHeaderSize = 11;  // start byte up to the length field
inline constexpr std::size_t kCrcSize = 2;
inline constexpr std::size_t kMaxPayload = 0xFFFF;

uint16_t crc(std::span<const uint8_t> bytes);
// One byte more into a running Ravo CRC (start at 0), for readers that see a frame byte by
// byte and cannot keep it whole.
uint16_t crc_update(uint16_t crc, uint8_t byte);

// Header byte: low 8 bits; header value: low 24 bits. The payload must not exceed
// kMaxPayload bytes (the caller checks; longer payloads are cut to it).
std::vector<uint8_t> build_frame(unsigned header_byte, unsigned header_value,
                                 std::span<const uint8_t> payload);

enum class ParseStatus {
    kComplete,  // a whole frame with a matching CRC
    kNeedMore,  // a start byte was found and the frame is not complete yet
    kBadCrc,    // a whole frame whose CRC does not match
    kNoStart,   // no start byte in the bytes at all
};

struct ParseResult {
    ParseStatus status = ParseStatus::kNoStart;
    std::size_t skipped = 0;  // bytes ahead of the start byte
    std::size_t size = 0;     // bytes the frame takes from its start byte (complete, bad CRC)
    uint8_t header_byte = 0;
    uint32_t header_value = 0;
    std::vector<uint8_t> payload;
};

// Looks for the first frame in `bytes`, skipping anything ahead of a start byte.
ParseResult parse_frame(std::span<const uint8_t> bytes);

}  // namespace ravo
