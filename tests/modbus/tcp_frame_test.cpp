// The Modbus TCP framing as bytes, against frames written out by hand from the MBAP layout
// (transaction, protocol 0, length of unit and PDU, unit), not built by the code under test.

#include "modbus/tcp_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// RTU frames with their CRCs, as a sensor sends and takes them.
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const Bytes kReply100{0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
const Bytes kException02{0x01, 0x83, 0x02, 0xC0, 0xF1};
const Bytes kWriteRequest{0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};

struct Framing {
    const char* name;
    Bytes rtu;
    uint16_t transaction;
    Bytes tcp;
};

void PrintTo(const Framing& f, std::ostream* os) {
    *os << f.name;
}

class TcpFraming : public ::testing::TestWithParam<Framing> {};

TEST_P(TcpFraming, RtuToTcpAndBack) {
    const Framing& f = GetParam();
    EXPECT_EQ(modbus::rtu_to_tcp(f.rtu, f.transaction), f.tcp);
    // The CRC comes back computed, equal to the one the sensor sent.
    EXPECT_EQ(modbus::tcp_to_rtu(f.tcp), f.rtu);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TcpFraming,
    ::testing::Values(
        Framing{"ReadRequest",
                kReadRequest,
                7,
                {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}},
        Framing{"ReadReply",
                kReply100,
                0x1234,
                {0x12, 0x34, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0x64}},
        Framing{"Exception",
                kException02,
                0xFFFF,
                {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x02}},
        Framing{"WriteRequestAtTransaction0",
                kWriteRequest,
                0,
                {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0x04, 0x00, 0x02}}),
    [](const ::testing::TestParamInfo<Framing>& info) { return info.param.name; });

struct HeaderCase {
    const char* name;
    Bytes bytes;
    std::optional<modbus::MbapHeader> header;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class MbapHeaderRead : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MbapHeaderRead, FieldsAreBigEndian) {
    const HeaderCase& c = GetParam();
    const std::optional<modbus::MbapHeader> got = modbus::read_mbap_header(c.bytes);
    ASSERT_EQ(got.has_value(), c.header.has_value());
    if (got) {
        EXPECT_EQ(got->transaction, c.header->transaction);
        EXPECT_EQ(got->protocol, c.header->protocol);
        EXPECT_EQ(got->length, c.header->length);
        EXPECT_EQ(got->unit, c.header->unit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MbapHeaderRead,
    ::testing::Values(
        HeaderCase{"Whole", {0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x11}, {{0x1234, 0, 6, 0x11}}},
        // Only the first seven bytes are the header; the PDU after it is not looked at.
        HeaderCase{"WithPdu",
                   {0xAB, 0xCD, 0x56, 0x78, 0x01, 0x02, 0xF7, 0x03, 0x02},
                   {{0xABCD, 0x5678, 0x0102, 0xF7}}},
        HeaderCase{"OneByteShort", {0x00, 0x01, 0x00, 0x00, 0x00, 0x06}, std::nullopt},
        HeaderCase{"Empty", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(TcpFrameShortInput, GivesAnEmptyFrame) {
    // Three RTU bytes hold no address, function and CRC; seven TCP bytes hold no function.
    EXPECT_TRUE(modbus::rtu_to_tcp(Bytes{0x01, 0x03, 0x84}, 1).empty());
    EXPECT_TRUE(modbus::rtu_to_tcp(Bytes{}, 1).empty());
    EXPECT_TRUE(modbus::tcp_to_rtu(Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01}).empty());
    EXPECT_TRUE(modbus::tcp_to_rtu(Bytes{}).empty());
}

}  // namespace
