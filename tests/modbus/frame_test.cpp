// The pure Modbus frame functions: CRC, requests, replies and the slave-side parser.

#include "modbus/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "modbus/crc.h"
#include "tests/modbus/request_vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using modbus::ParseStatus;

// Known frames in both directions are compared with literal wire bytes, with no port or device
// involved. The request rows come from the shared table in request_vectors.h, the CRC and reply
// rows stand here. The remaining tests take valid frames and cut, extend or damage them, to check
// which status parse_request reports and how many bytes it counts as the frame.
struct CrcCase {
    const char* name;
    std::string data;
    uint16_t crc;
    // GoogleTest prints a failing parameter through this operator, so the message shows the row's
    // name instead of a dump of its fields.
    friend std::ostream& operator<<(std::ostream& out, const CrcCase& c) { return out << c.name; }
};

class CrcCheckValue : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcCheckValue, WholeRunAndByteSteps) {
    const CrcCase& c = GetParam();
    const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
    EXPECT_EQ(modbus::crc16(data, c.data.size()), c.crc);

    // The running value is fed back in for each byte, and the last one is already the CRC: no
    // final step follows. Both routes must therefore give the same number.
    unsigned stepped = kModbusCrcInit;
    for (uint8_t b : c.data) {
        stepped = calcCRC16(stepped, b, kCrcPolynomial);
    }
    EXPECT_EQ(stepped, c.crc);

    // Low byte first on the wire: the run followed by its CRC checks out.
    Bytes frame(c.data.begin(), c.data.end());
    modbus::append_crc(frame);
    ASSERT_EQ(frame.size(), c.data.size() + 2);
    // For "abc" the CRC 0x5749 is appended as 0x49, then 0x57.
    EXPECT_EQ(frame[frame.size() - 2], c.crc & 0xFF);
    EXPECT_EQ(frame[frame.size() - 1], c.crc >> 8);
    EXPECT_TRUE(modbus::crc_matches(frame));
}

// Check values of CRC-16/MODBUS as the CRC catalogues list them.
INSTANTIATE_TEST_SUITE_P(Modbus, CrcCheckValue,
                         ::testing::Values(CrcCase{"abc", "abc", 0x5749},
                                           CrcCase{"Digits", "123456789", 0x4B37}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x161 and 0x61 differ only in bit 8, so equal results show that bits above the byte do not reach
// the CRC.
TEST(ModbusCrc, StepUsesOnlyTheLowByte) {
    EXPECT_EQ(calcCRC16(kModbusCrcInit, 0x161, kCrcPolynomial),
              calcCRC16(kModbusCrcInit, 0x61, kCrcPolynomial));
}

TEST(ModbusCrc, AnyFlippedBitIsCaught) {
    const auto r = modbus::build_request(1, 3, 0, 1);
    for (std::size_t byte = 0; byte < r.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy each time keeps the damage to a single bit; flips made in one shared
            // frame would pile up. The loop also covers the two CRC bytes at the end.
            auto damaged = r;
            damaged[byte] ^= static_cast<uint8_t>(1u << bit);
            EXPECT_FALSE(modbus::crc_matches(damaged)) << "byte " << byte << " bit " << bit;
        }
    }
    // Two bytes have room for a CRC but for no data before it, and must not pass as a frame.
    EXPECT_FALSE(modbus::crc_matches(Bytes{0x01, 0x02}));
}

class RequestBytes : public ::testing::TestWithParam<modbus_vectors::RequestVector> {};

TEST_P(RequestBytes, BuildAndParseBack) {
    const auto& v = GetParam();
    const auto request = modbus::build_request(
        static_cast<unsigned>(v.address), static_cast<unsigned>(v.function), v.field1, v.field2);
    EXPECT_EQ(Bytes(request.begin(), request.end()), v.wire);

    // The parser gets the table's bytes, not the builder's output, so a mistake shared by both
    // cannot cancel out.
    const modbus::ParseResult parsed = modbus::parse_request(v.wire);
    ASSERT_EQ(parsed.status, ParseStatus::kComplete);
    EXPECT_EQ(parsed.size, v.wire.size());
    EXPECT_EQ(parsed.request.address, static_cast<uint8_t>(v.address));
    EXPECT_EQ(parsed.request.function, v.function);
    EXPECT_EQ(parsed.request.start, static_cast<uint16_t>(v.field1));
    // The second field comes back in count whatever function the row uses.
    EXPECT_EQ(parsed.request.count, static_cast<uint16_t>(v.field2));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modbus, RequestBytes,
                         ::testing::ValuesIn(modbus_vectors::request_vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusParse, WriteMultipleRoundTrip) {
    // 0x0102 would come back as 0x0201 if the bytes were swapped; 0xFFFF and 0 are the ends of the
    // register range.
    const uint16_t values[] = {0x0102, 0xFFFF, 0};
    const Bytes frame = modbus::build_write_multiple_request(9, 0x20, values);
    // header, byte count, three registers, CRC
    ASSERT_EQ(frame.size(), 7u + 6u + 2u);

    const modbus::ParseResult parsed = modbus::parse_request(frame);
    ASSERT_EQ(parsed.status, ParseStatus::kComplete);
    EXPECT_EQ(parsed.size, frame.size());
    EXPECT_EQ(parsed.request.address, 9);
    EXPECT_EQ(parsed.request.function, modbus::kWriteMultipleRegisters);
    EXPECT_EQ(parsed.request.start, 0x20);
    EXPECT_EQ(parsed.request.count, 3);
    EXPECT_EQ(parsed.request.values, (std::vector<uint16_t>{0x0102, 0xFFFF, 0}));
}

TEST(ModbusParse, EveryShortPrefixAsksForMore) {
    const uint16_t values[] = {7, 8};
    for (const Bytes& frame : {modbus_vectors::request_vectors()[0].wire,
                               modbus::build_write_multiple_request(1, 2, values)}) {
        // From the empty input up to one byte short of the whole frame. A status of kBadCrc or
        // kMalformed here would make a frame that arrives in pieces look damaged.
        for (std::size_t n = 0; n < frame.size(); ++n) {
            EXPECT_EQ(modbus::parse_request(std::span(frame).first(n)).status,
                      ParseStatus::kNeedMore)
                << n << " of " << frame.size() << " bytes";
        }
    }
}

TEST(ModbusParse, TrailingBytesAreNotPartOfTheFrame) {
    Bytes two = modbus_vectors::request_vectors()[0].wire;
    two.insert(two.end(), two.begin(), two.end());
    const modbus::ParseResult parsed = modbus::parse_request(two);
    EXPECT_EQ(parsed.status, ParseStatus::kComplete);
    EXPECT_EQ(parsed.size, modbus::kRequestSize);
}

TEST(ModbusParse, DamagedFrames) {
    Bytes bad_crc = modbus_vectors::request_vectors()[0].wire;
    // Only the last CRC byte changes, so the frame keeps its full length.
    bad_crc.back() ^= 0x01;
    const modbus::ParseResult crc = modbus::parse_request(bad_crc);
    EXPECT_EQ(crc.status, ParseStatus::kBadCrc);
    EXPECT_EQ(crc.size, modbus::kRequestSize) << "a bad frame still says how much to skip";

    // Function 16 whose byte count disagrees with its register count (2 registers, 2 bytes).
    Bytes mismatch{0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01};
    // With a correct CRC, only the byte count is wrong: two registers take 4 bytes, and the frame
    // announces 2.
    modbus::append_crc(mismatch);
    EXPECT_EQ(modbus::parse_request(mismatch).status, ParseStatus::kMalformed);
}

struct ReplyCase {
    const char* name;
    // Filled by the builder while the table is made, so one test body can serve builders with
    // different parameters.
    Bytes built;
    Bytes wire;
    friend std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }
};

class ReplyBytes : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyBytes, MatchTheWire) {
    EXPECT_EQ(GetParam().built, GetParam().wire);
}

const uint16_t kHundred[] = {100};
const uint16_t kFffe[] = {0xFFFE};

// An exception reply sets the top bit of the function code, so function 3 is answered as 0x83,
// followed by the exception code. In a read reply the byte count comes before the data: one
// register gives 2, and 100 follows as 0x00, 0x64.
INSTANTIATE_TEST_SUITE_P(
    Modbus, ReplyBytes,
    ::testing::Values(ReplyCase{"ReadReply",
                                modbus::build_read_reply(1, kHundred),
                                {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF}},
                      ReplyCase{"ReadReplyHighValue",
                                modbus::build_read_reply(1, kFffe),
                                {0x01, 0x03, 0x02, 0xFF, 0xFE, 0x78, 0x34}},
                      ReplyCase{"IllegalDataAddress",
                                modbus::build_exception(1, 3, 2),
                                {0x01, 0x83, 0x02, 0xC0, 0xF1}},
                      ReplyCase{"WriteEcho",
                                modbus::build_write_single_echo(1, 4, 2),
                                {0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA}},
                      ReplyCase{"WriteMultipleReply",
                                modbus::build_write_multiple_reply(0x11, 1, 2),
                                {0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x12, 0x98}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
