#pragma once
// Requests and the bytes they must put on the wire, shared by the frame tests and the
// exchange tests (which check the same bytes as the peer receives them).

#include <cstdint>
#include <ostream>
#include <vector>

namespace modbus_vectors {

struct RequestVector {
    const char* name;
    int address;
    int function;
    unsigned field1;
    unsigned field2;
    std::vector<uint8_t> wire;

    friend std::ostream& operator<<(std::ostream& out, const RequestVector& v) {
        return out << v.name;
    }
};

inline const std::vector<RequestVector>& request_vectors() {
    static const std::vector<RequestVector> vectors = {
        {"ReadOneRegister", 1, 3, 0, 1, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
        {"WriteOneRegister", 1, 6, 4, 2, {0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA}},
        // The example of the Modbus application protocol's own function-3 description.
        {"Slave17Example", 0x11, 3, 0x6B, 3, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},
        // Only the low byte of an address, and the low 16 bits of a field, reach the wire.
        {"AddressAbove255", 300, 3, 0, 1, {0x2C, 0x03, 0x00, 0x00, 0x00, 0x01, 0x82, 0x77}},
        {"RegisterAbove16Bits", 1, 3, 0x12345, 1, {0x01, 0x03, 0x23, 0x45, 0x00, 0x01, 0x9E, 0x5B}},
        {"AllOnes", 0xF7, 6, 0xFFFF, 0xFFFF, {0xF7, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x9C, 0xC8}},
    };
    return vectors;
}

}  // namespace modbus_vectors
