// Register values as a technician types and reads them: each format both ways, the word
// orders, the limits of each type, and the blocks one request can read.

#include "sensors/registers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using modbus::Table;
using sensors::RegisterFormat;
using sensors::WordOrder;
using Words = std::vector<uint16_t>;

// One value in both its forms. The text has to be written the way format_values shows it, because
// the test compares it in both directions: "0x04D2" works, while another spelling of the same
// number would fail on the way back.
struct ValueCase {
    const char* text;  // as typed, and as shown again
    RegisterFormat format;
    WordOrder order;
    Words words;  // on the wire, in register order
    // GoogleTest prints the parameter of a failing case through this operator.
    friend std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
        return out << c.text << " as " << sensors::format_name(c.format) << " "
                   << sensors::word_order_name(c.order);
    }
};

class RegisterValues : public ::testing::TestWithParam<ValueCase> {};

// What is written reads back as the same text: the two directions agree on every format.
TEST_P(RegisterValues, EncodeAndFormatAgree) {
    const ValueCase& c = GetParam();
    std::string why;
    // An empty result means the text was refused, with the reason in why. The ASSERT below keeps
    // the test from dereferencing it.
    const auto words =
        sensors::encode_value(c.text, Table::kHoldingRegisters, c.format, c.order, why);
    ASSERT_TRUE(words) << why;
    EXPECT_EQ(*words, c.words);
    // Formats the words of the table, not the ones just encoded, so that each direction is checked
    // by itself and two matching mistakes cannot cancel out. A 32-bit value takes two words but
    // gives one entry, numbered by its first register, 40.
    const auto shown =
        sensors::format_values(c.words, 40, Table::kHoldingRegisters, c.format, c.order);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].reg, 40u);
    EXPECT_EQ(shown[0].text, c.text);
}

// The 32-bit formats appear with both word orders. 305419896 is 0x12345678, so high-first sends
// 1234 5678 and low-first 5678 1234. The order moves whole words and leaves the bytes within each
// alone: -65536 is 0xFFFF0000 and goes out low-first as 0000 FFFF.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, RegisterValues,
    ::testing::Values(
        ValueCase{"1234", RegisterFormat::kU16, WordOrder::kHighFirst, {1234}},
        ValueCase{"65535", RegisterFormat::kU16, WordOrder::kHighFirst, {0xFFFF}},
        ValueCase{"-2", RegisterFormat::kS16, WordOrder::kHighFirst, {0xFFFE}},
        ValueCase{"-32768", RegisterFormat::kS16, WordOrder::kHighFirst, {0x8000}},
        ValueCase{"0x04D2", RegisterFormat::kHex, WordOrder::kHighFirst, {0x04D2}},
        ValueCase{"305419896", RegisterFormat::kU32, WordOrder::kHighFirst, {0x1234, 0x5678}},
        ValueCase{"305419896", RegisterFormat::kU32, WordOrder::kLowFirst, {0x5678, 0x1234}},
        ValueCase{"-1", RegisterFormat::kS32, WordOrder::kHighFirst, {0xFFFF, 0xFFFF}},
        ValueCase{"-65536", RegisterFormat::kS32, WordOrder::kLowFirst, {0x0000, 0xFFFF}},
        // 0x40490FDB: pi as a float, shown with the digits that read back.
        ValueCase{"3.1415927", RegisterFormat::kF32, WordOrder::kHighFirst, {0x4049, 0x0FDB}},
        ValueCase{"-1.5", RegisterFormat::kF32, WordOrder::kLowFirst, {0x0000, 0xBFC0}},
        ValueCase{"0.1", RegisterFormat::kF32, WordOrder::kHighFirst, {0x3DCC, 0xCCCD}}));

// The integer limits are tried one step outside: 65536, 32768 and 4294967296. 1e39 is beyond the
// largest 32-bit float, about 3.4e38, and "nan" is refused although a float could hold it.
TEST(RegisterValues, TextsThatAreNoValueOfTheFormatAreRefusedWithTheRange) {
    const struct {
        const char* text;
        Table table;
        RegisterFormat format;
        // A part of the message, not all of it: mostly the allowed range, and for "12ab" the text
        // that was typed.
        const char* says;
    } cases[] = {
        {"65536", Table::kHoldingRegisters, RegisterFormat::kU16, "0 to 65535"},
        {"-1", Table::kHoldingRegisters, RegisterFormat::kU16, "0 to 65535"},
        {"32768", Table::kHoldingRegisters, RegisterFormat::kS16, "-32768 to 32767"},
        {"4294967296", Table::kHoldingRegisters, RegisterFormat::kU32, "0 to 4294967295"},
        {"12ab", Table::kHoldingRegisters, RegisterFormat::kU16, "12ab"},
        {"", Table::kHoldingRegisters, RegisterFormat::kU16, "0 to 65535"},
        {"1e39", Table::kHoldingRegisters, RegisterFormat::kF32, "32-bit float"},
        {"nan", Table::kHoldingRegisters, RegisterFormat::kF32, "32-bit float"},
        {"2", Table::kCoils, RegisterFormat::kU16, "0 or 1"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(sensors::encode_value(c.text, c.table, c.format, WordOrder::kHighFirst, why))
            << c.text;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
    }
}

TEST(RegisterValues, BitsAreZeroOrOneAndAnOddRegisterLeftOverIsShownAlone) {
    // The format is ignored for coils. kF32 would pair up registers, but three bits give three
    // entries, and the last is numbered 7 + 2 = 9.
    const Words bits = {1, 0, 1};
    const auto coils =
        sensors::format_values(bits, 7, Table::kCoils, RegisterFormat::kF32, WordOrder::kHighFirst);
    ASSERT_EQ(coils.size(), 3u);
    EXPECT_EQ(coils[2].reg, 9u);
    EXPECT_EQ(coils[2].text, "1");

    // Three registers as u32: one pair, then the last register as it is.
    const Words words = {0, 7, 42};
    const auto shown = sensors::format_values(words, 0, Table::kInputRegisters,
                                              RegisterFormat::kU32, WordOrder::kHighFirst);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "7");
    EXPECT_EQ(shown[1].reg, 2u);
    EXPECT_EQ(shown[1].text, "42");
}

// A reply carries at most 125 registers or 2000 bits. The count is in values, so 62 floats take
// 124 registers and fit, while 63 would need 126. For coils the format does not multiply the
// count, so 2000 fit even as kU32.
TEST(RegisterBlocks, OneRequestReadsWhatFitsAReply) {
    const struct {
        sensors::RegisterBlock block;
        bool fits;
    } cases[] = {
        {{Table::kHoldingRegisters, 0, 125, RegisterFormat::kU16}, true},
        {{Table::kHoldingRegisters, 0, 126, RegisterFormat::kU16}, false},
        {{Table::kInputRegisters, 0, 62, RegisterFormat::kF32}, true},
        {{Table::kInputRegisters, 0, 63, RegisterFormat::kF32}, false},
        {{Table::kCoils, 0, 2000, RegisterFormat::kU32}, true},
        {{Table::kDiscreteInputs, 0, 0, RegisterFormat::kU16}, false},
        {{Table::kHoldingRegisters, 65535, 1, RegisterFormat::kU16}, true},
        {{Table::kHoldingRegisters, 65535, 1, RegisterFormat::kS32}, false},
        {{Table::kHoldingRegisters, 65536, 1, RegisterFormat::kU16}, false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(sensors::block_fits(c.block, why), c.fits)
            << sensors::table_name(c.block.table) << " " << c.block.start << "+" << c.block.count
            << " " << sensors::format_name(c.block.format) << ": " << why;
        // The reason is filled in exactly when the block is refused, so a caller can show it as it
        // stands.
        EXPECT_EQ(why.empty(), c.fits) << why;
    }
}

// Naming a value and looking the name up again must give the same value for each table and format
// listed here. A new enumerator has to be added to these lists by hand to be covered.
TEST(RegisterNames, EveryNameReadsBackAndOthersAreRefused) {
    for (const auto table : {Table::kCoils, Table::kDiscreteInputs, Table::kHoldingRegisters,
                             Table::kInputRegisters}) {
        EXPECT_EQ(sensors::table_named(sensors::table_name(table)), table);
    }
    for (const auto format : {RegisterFormat::kU16, RegisterFormat::kS16, RegisterFormat::kHex,
                              RegisterFormat::kU32, RegisterFormat::kS32, RegisterFormat::kF32}) {
        EXPECT_EQ(sensors::format_named(sensors::format_name(format)), format);
    }
    EXPECT_EQ(sensors::word_order_named("low-first"), WordOrder::kLowFirst);
    // A lookup yields no value for a name it does not know, instead of falling back on a default.
    EXPECT_FALSE(sensors::table_named("Holding"));
    EXPECT_FALSE(sensors::format_named("float"));
    EXPECT_FALSE(sensors::word_order_named("big-endian"));
}

}  // namespace
