/*
 * Computes the CRC-16 bit by bit: one function folds a byte into the register, the other chains it
 * over a buffer, so an empty buffer gives 0xFFFF.
 */
#include "modbus/crc.h"

unsigned calcCRC16(unsigned crc, unsigned byte, unsigned polynomial) {
    for (unsigned i = 0; i < 8; ++i) {
        if (((crc ^ (byte >> i)) & 1U) != 0) {
            crc = (crc >> 1) ^ polynomial;
        } else {
            crc >>= 1;
        }
    }
    return crc;
}

namespace modbus {

uint16_t crc16(const uint8_t* data, std::size_t size) {
    unsigned crc = kModbusCrcInit;
    for (std::size_t i = 0; i < size; ++i) {
        crc = calcCRC16(crc, data[i], kCrcPolynomial);
    }
    return static_cast<uint16_t>(crc);
}

}  // namespace modbus
