/*
 * Turns a payload into the bytes of one frame and finds the first frame in received bytes, keeping
 * no state between calls. Building and parsing run the same CRC over the same span, start byte to
 * last payload byte, so the two must change together. After a whole frame, skipped plus size is
 * the offset just past it.
 */
#include "ravo/frame.h"

#include <algorithm>

#include "modbus/crc.h"

namespace ravo {

uint16_t crc_update(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(calcCRC16(crc, static_cast<uint8_t>(byte ^ 0xFF), kCrcPolynomial));
}

uint16_t crc(std::span<const uint8_t> bytes) {
    uint16_t value = 0;
    for (uint8_t b : bytes) {
        value = crc_update(value, b);
    }
    return value;
}

std::vector<uint8_t> build_frame(unsigned header_byte, unsigned header_value,
                                 std::span<const uint8_t> payload) {
    const std::size_t n = std::min(payload.size(), kMaxPayload);
    std::vector<uint8_t> f;
    f.reserve(kHeaderSize + n + kCrcSize);
    f.push_back(kStartByte);
    f.push_back(static_cast<uint8_t>(header_byte));
    f.push_back(static_cast<uint8_t>(header_value >> 16));
    f.push_back(static_cast<uint8_t>(header_value >> 8));
    f.push_back(static_cast<uint8_t>(header_value));
    f.insert(f.end(), 4, 0);
    // A payload of 300 bytes gives 0x01, 0x2C here; the parser rebuilds 1 * 256 + 44.
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
    f.insert(f.end(), payload.begin(), payload.begin() + static_cast<long>(n));
    // Taken before the CRC bytes are appended, since they are not part of their own sum.
    const uint16_t c = crc(f);
    f.push_back(static_cast<uint8_t>(c >> 8));  // high byte first, unlike Modbus
    f.push_back(static_cast<uint8_t>(c));
    return f;
}

ParseResult parse_frame(std::span<const uint8_t> bytes) {
    ParseResult r;
    auto start = std::find(bytes.begin(), bytes.end(), kStartByte);
    if (start == bytes.end()) {
        r.skipped = bytes.size();
        return r;
    }
    r.skipped = static_cast<std::size_t>(start - bytes.begin());
    const auto frame = bytes.subspan(r.skipped);
    // Holds for both early returns below, which leave size at 0.
    r.status = ParseStatus::kNeedMore;
    if (frame.size() < kHeaderSize) {
        return r;
    }
    const std::size_t n = (static_cast<std::size_t>(frame[9]) << 8) | frame[10];
    // With n = 5 this asks for 11 + 5 + 2 = 18 bytes, which keeps every later index in range.
    if (frame.size() < kHeaderSize + n + kCrcSize) {
        return r;
    }
    r.size = kHeaderSize + n + kCrcSize;
    r.header_byte = frame[1];
    r.header_value =
        (static_cast<uint32_t>(frame[2]) << 16) | (static_cast<uint32_t>(frame[3]) << 8) | frame[4];
    // Filled in before the CRC is compared, so a kBadCrc result carries these fields too.
    r.payload.assign(frame.begin() + kHeaderSize,
                     frame.begin() + static_cast<long>(kHeaderSize + n));
    const uint16_t expected = crc(frame.first(kHeaderSize + n));
    const uint16_t got =
        static_cast<uint16_t>((frame[kHeaderSize + n] << 8) | frame[kHeaderSize + n + 1]);
    r.status = expected == got ? ParseStatus::kComplete : ParseStatus::kBadCrc;
    return r;
}

}  // namespace ravo
