#pragma once
// Modbus TCP frames as bytes: the same request or reply as an RTU frame, with the MBAP header
// (transaction, protocol 0, length, unit) in place of the address and no CRC, since TCP checks
// what it carries. The master and the simulator turn RTU frames into these and back, so that
// everything between builds and checks one shape.
//
//   const auto adu = modbus::rtu_to_tcp(modbus::build_request(1, 3, 0, 1), 7);
//   // 00 07 00 00 00 06 01 03 00 00 00 01
//   const std::vector<uint8_t> rtu = modbus::tcp_to_rtu(reply);  // CRC added, for check_reply

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

// Transaction (2), protocol (2), length (2), unit (1).
inline constexpr std::size_t kMbapHeaderSize = 7;
// The length field counts the unit and the PDU; a PDU is at most 253 bytes.
inline constexpr std::size_t kMaxMbapLength = 254;

struct MbapHeader {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint16_t length = 0;
    uint8_t unit = 0;
};

// The header at the start of `bytes` (at least kMbapHeaderSize of them), or nothing.
std::optional<MbapHeader> read_mbap_header(std::span<const uint8_t> bytes);

// An RTU frame (address, PDU, CRC; the CRC is not checked) as a Modbus TCP frame: the address
// becomes the unit. Needs at least 4 bytes; fewer give an empty frame.
std::vector<uint8_t> rtu_to_tcp(std::span<const uint8_t> rtu, uint16_t transaction);

// A whole Modbus TCP frame as the RTU frame it stands for (unit, PDU, a CRC computed here).
// Needs at least kMbapHeaderSize + 1 bytes; fewer give an empty frame.
std::vector<uint8_t> tcp_to_rtu(std::span<const uint8_t> adu);

}  // namespace modbus
