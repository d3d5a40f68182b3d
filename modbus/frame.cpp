/*
 * Builds Modbus RTU requests and replies as bytes and takes received requests apart, keeping no
 * state between calls. Every builder ends its frame with the CRC: the fixed eight-byte shapes go
 * through build_request, while those of other lengths grow in a vector that append_crc closes
 * last. On the receiving side parse_request works out the frame's length, has crc_matches check
 * it, and only then reads the fields.
 */
#include "modbus/frame.h"

#include "modbus/crc.h"

namespace modbus {

std::array<uint8_t, kRequestSize> build_request(unsigned address, unsigned function,
                                                unsigned field1, unsigned field2) {
    std::array<uint8_t, kRequestSize> r{static_cast<uint8_t>(address),
                                        static_cast<uint8_t>(function),
                                        static_cast<uint8_t>(field1 >> 8),
                                        static_cast<uint8_t>(field1),
                                        static_cast<uint8_t>(field2 >> 8),
                                        static_cast<uint8_t>(field2),
                                        0,
                                        0};
    // Covers the six bytes before the two placeholders. Address 1, function 3, fields 0 and 10
    // give 0xCDC5, sent as C5 CD.
    const uint16_t crc = crc16(r.data(), 6);
    r[6] = static_cast<uint8_t>(crc);  // low byte first on the wire
    r[7] = static_cast<uint8_t>(crc >> 8);
    return r;
}

void append_crc(std::vector<uint8_t>& frame) {
    // Taken before the first push_back, which would otherwise count a CRC byte as part of the
    // body.
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool crc_matches(std::span<const uint8_t> frame) {
    // Below two bytes the subtraction further down would wrap. Exactly two would be a CRC over
    // nothing, which FF FF would satisfy.
    if (frame.size() < 3) {
        return false;
    }
    const uint16_t crc = crc16(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == static_cast<uint8_t>(crc) &&
           frame[frame.size() - 1] == static_cast<uint8_t>(crc >> 8);
}

ParseResult parse_request(std::span<const uint8_t> bytes) {
    ParseResult result;
    if (bytes.size() < 2) {
        return result;
    }
    std::size_t size = kRequestSize;
    if (bytes[1] == kWriteMultipleRegisters) {
        // The byte count that fixes this frame's length is the seventh byte, so until it arrives
        // the answer stays kNeedMore.
        if (bytes.size() < 7) {
            return result;
        }
        // Two registers carry 4 data bytes, so the frame takes 13.
        size = 9 + static_cast<std::size_t>(bytes[6]);  // header, byte count, data, CRC
    }
    if (bytes.size() < size) {
        return result;
    }
    // Set before the checks, so a rejected frame's length is reported too. Bytes beyond it are
    // left unread.
    result.size = size;
    const auto frame = bytes.first(size);
    if (!crc_matches(frame)) {
        result.status = ParseStatus::kBadCrc;
        return result;
    }
    Request& r = result.request;
    r.address = frame[0];
    r.function = frame[1];
    r.start = static_cast<uint16_t>(be16(frame, 2));
    r.count = static_cast<uint16_t>(be16(frame, 4));
    if (r.function == kWriteMultipleRegisters) {
        // The length came from the byte count but the loop below runs on the register count. Their
        // agreement keeps its reads inside the frame: with 4 bytes and a count of 3, the third
        // value would be the CRC.
        if (frame[6] != 2 * r.count) {
            result.status = ParseStatus::kMalformed;
            return result;
        }
        for (std::size_t i = 0; i < r.count; ++i) {
            r.values.push_back(static_cast<uint16_t>(be16(frame, 7 + 2 * i)));
        }
    }
    result.status = ParseStatus::kComplete;
    return result;
}

std::vector<uint8_t> build_read_reply(uint8_t address, std::span<const uint16_t> registers) {
    // The byte count has one byte, so the caller must pass at most 127 registers; 128 would wrap
    // it to 0.
    std::vector<uint8_t> f{address, kReadHoldingRegisters,
                           static_cast<uint8_t>(2 * registers.size())};
    for (uint16_t v : registers) {
        f.push_back(static_cast<uint8_t>(v >> 8));
        f.push_back(static_cast<uint8_t>(v));
    }
    append_crc(f);
    return f;
}

std::vector<uint8_t> build_exception(uint8_t address, uint8_t function, uint8_t code) {
    // The top bit marks the exception: function 3 is answered as 0x83.
    std::vector<uint8_t> f{address, static_cast<uint8_t>(function | 0x80), code};
    append_crc(f);
    return f;
}

std::vector<uint8_t> build_write_single_echo(uint8_t address, uint16_t reg, uint16_t value) {
    // The reply to function 6 repeats the request byte for byte, so the request builder makes it.
    auto r = build_request(address, kWriteSingleRegister, reg, value);
    return {r.begin(), r.end()};
}

std::vector<uint8_t> build_write_multiple_reply(uint8_t address, uint16_t start, uint16_t count) {
    // The reply carries only start and count, no data, which is the same eight-byte shape.
    auto r = build_request(address, kWriteMultipleRegisters, start, count);
    return {r.begin(), r.end()};
}

std::vector<uint8_t> build_write_multiple_request(uint8_t address, uint16_t start,
                                                  std::span<const uint16_t> values) {
    std::vector<uint8_t> f{address,
                           kWriteMultipleRegisters,
                           static_cast<uint8_t>(start >> 8),
                           static_cast<uint8_t>(start),
                           static_cast<uint8_t>(values.size() >> 8),
                           static_cast<uint8_t>(values.size()),
                           static_cast<uint8_t>(2 * values.size())};
    for (uint16_t v : values) {
        f.push_back(static_cast<uint8_t>(v >> 8));
        f.push_back(static_cast<uint8_t>(v));
    }
    append_crc(f);
    return f;
}

std::vector<uint8_t> build_write_coils_request(uint8_t address, uint16_t start,
                                               std::span<const uint16_t> values) {
    // Rounded up to whole bytes: 10 coils take 2, the second holding coils 8 and 9 in its bits 0
    // and 1.
    const std::size_t bytes = (values.size() + 7) / 8;
    std::vector<uint8_t> f{address,
                           kWriteMultipleCoils,
                           static_cast<uint8_t>(start >> 8),
                           static_cast<uint8_t>(start),
                           static_cast<uint8_t>(values.size() >> 8),
                           static_cast<uint8_t>(values.size()),
                           static_cast<uint8_t>(bytes)};
    for (std::size_t first = 0; first < values.size(); first += 8) {
        uint8_t packed = 0;
        // The second condition ends a partly filled last byte early; its unused high bits stay 0.
        for (std::size_t bit = 0; bit < 8 && first + bit < values.size(); ++bit) {
            if (values[first + bit] != 0) {
                packed |= static_cast<uint8_t>(1U << bit);
            }
        }
        f.push_back(packed);
    }
    append_crc(f);
    return f;
}

}  // namespace modbus
