/*
 * Converts between the two wire forms of a frame by moving bytes only: neither direction checks a
 * CRC, and a frame too short gives an empty result.
 */
#include "modbus/tcp_frame.h"

#include "modbus/frame.h"

namespace modbus {

std::optional<MbapHeader> read_mbap_header(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMbapHeaderSize) {
        return std::nullopt;
    }
    return MbapHeader{static_cast<uint16_t>(be16(bytes, 0)), static_cast<uint16_t>(be16(bytes, 2)),
                      static_cast<uint16_t>(be16(bytes, 4)), bytes[6]};
}

std::vector<uint8_t> rtu_to_tcp(std::span<const uint8_t> rtu, uint16_t transaction) {
    // Address, function and the CRC at the least.
    if (rtu.size() < 4) {
        return {};
    }
    // Dropping the two CRC bytes leaves the count for the header: an 8-byte request gives length 6
    // and a 12-byte frame.
    const std::size_t length = rtu.size() - 2;  // unit and PDU
    std::vector<uint8_t> adu{
        static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0,
        static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length)};
    adu.insert(adu.end(), rtu.begin(), rtu.end() - 2);
    return adu;
}

std::vector<uint8_t> tcp_to_rtu(std::span<const uint8_t> adu) {
    if (adu.size() < kMbapHeaderSize + 1) {
        return {};
    }
    // Starts at index 6, the unit, which becomes the RTU address.
    std::vector<uint8_t> rtu(adu.begin() + (kMbapHeaderSize - 1), adu.end());
    append_crc(rtu);
    return rtu;
}

}  // namespace modbus
