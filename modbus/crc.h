#pragma once
// The one CRC-16 step of the system. Modbus frames start the register at 0xFFFF and send the
// result low byte first; Ravo frames (ravo/) start at 0 and feed complemented bytes.

#include <cstddef>
#include <cstdint>

inline constexpr unsigned kModbusCrcInit = 0xFFFF;
inline constexpr unsigned kCrcPolynomial =
    0xA001;  // 0x8005, reflected (least significant bit first)

// Feeds the low 8 bits of `byte` into `crc`, least significant bit first.
unsigned calcCRC16(unsigned crc, unsigned byte, unsigned polynomial);

namespace modbus {

// CRC-16/MODBUS over a run of bytes.
uint16_t crc16(const uint8_t* data, std::size_t size);

}  // namespace modbus
