// The four conversions: their edges, then every raw value against the arithmetic the sensors'
// documentation gives (division in double precision, the temperature through a float).

#include "sensors/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Holds the text of format_measurement to account for four conversions of a raw register value. A
// parameterised suite pins chosen edges: zero, the sign change at 10000, and values wider than 16
// bits. A sweep over raw 0 to 65535 then compares each text with two strings built by separate
// routes, one through floating point and printf, one by setting a point among integer digits. The
// helpers keep no state, so the tests can run in any order.
std::string convert(Conversion c, unsigned raw) {
    return format_measurement(c, raw);
}

struct Edge {
    Conversion conversion;
    unsigned raw;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Edge;
// without it a failing case would be shown as the bytes of the struct.
void PrintTo(const Edge& e, std::ostream* os) {
    *os << "conversion " << static_cast<int>(e.conversion) << " raw " << e.raw;
}

class ConversionEdges : public ::testing::TestWithParam<Edge> {};

TEST_P(ConversionEdges, GiveTheExactDecimalText) {
    EXPECT_EQ(convert(GetParam().conversion, GetParam().raw), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, ConversionEdges,
    ::testing::Values(
        Edge{Conversion::kOffsetTemperature, 0, "-100.00"},
        Edge{Conversion::kOffsetTemperature, 1, "-99.99"},
        Edge{Conversion::kOffsetTemperature, 9950, "-0.50"},
        Edge{Conversion::kOffsetTemperature, 9999, "-0.01"},
        Edge{Conversion::kOffsetTemperature, 10000, "0.00"},
        Edge{Conversion::kOffsetTemperature, 10001, "0.01"},
        Edge{Conversion::kOffsetTemperature, 0x2F44, "21.00"},
        Edge{Conversion::kOffsetTemperature, 65535, "555.35"},
        Edge{Conversion::kHundredths, 0, "0.00"}, Edge{Conversion::kHundredths, 5, "0.05"},
        Edge{Conversion::kHundredths, 9999, "99.99"},
        Edge{Conversion::kHundredths, 10000, "100.00"},
        Edge{Conversion::kHundredths, 65535, "655.35"}, Edge{Conversion::kTenths, 0, "0.0"},
        Edge{Conversion::kTenths, 9, "0.9"}, Edge{Conversion::kTenths, 9999, "999.9"},
        Edge{Conversion::kTenths, 10000, "1000.0"}, Edge{Conversion::kTenths, 65535, "6553.5"},
        Edge{Conversion::kWholeNumber, 0, "0"}, Edge{Conversion::kWholeNumber, 9999, "9999"},
        Edge{Conversion::kWholeNumber, 10000, "10000"},
        Edge{Conversion::kWholeNumber, 65535, "65535"},
        // Only the register's 16 bits count: no sign, nothing above.
        Edge{Conversion::kWholeNumber, 0x1FFFE, "65534"},
        Edge{Conversion::kHundredths, 0xFFFE, "655.34"}));

// The documented arithmetic, in floating point as the sensors' manuals state it.
std::string reference(Conversion c, unsigned raw) {
    // raw is not cut to 16 bits here, so this is a yardstick only for 0 to 0xFFFF, the range the
    // sweep covers.
    char buf[32];
    switch (c) {
        case Conversion::kOffsetTemperature: {
            // Dividing by 100.0 turns raw into a double before the offset is added, so values
            // below 10000 go negative instead of wrapping: 9950 gives 99.5 - 100.0 = -0.5.
            const float t = static_cast<float>(raw / 100.0 + -100.0);
            std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(t));
            break;
        }
        case Conversion::kHundredths:
            std::snprintf(buf, sizeof buf, "%.2f", raw / 100.0);
            break;
        case Conversion::kTenths:
            std::snprintf(buf, sizeof buf, "%.1f", raw / 10.0);
            break;
        case Conversion::kWholeNumber:
            std::snprintf(buf, sizeof buf, "%d", static_cast<int>(raw));
            break;
    }
    return buf;
}

// The exact decimal value, built from digits alone.
std::string exact(unsigned value, int decimals, bool negative) {
    std::string digits = std::to_string(value);
    // Pads to at least decimals + 1 digits so that one stands before the point: 5 with two
    // decimals becomes "005", then "0.05". The min keeps the unsigned subtraction from wrapping
    // when the number is already long enough.
    digits.insert(0,
                  static_cast<std::size_t>(decimals + 1) -
                      std::min(digits.size(), static_cast<std::size_t>(decimals + 1)),
                  '0');
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
    return (negative ? "-" : "") + digits;
}

TEST(Conversions, EveryRawValueMatchesTheFloatingPointPathAndTheExactDecimal) {
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
        // The smaller is taken from the larger because both are unsigned; the sign travels
        // separately. Raw 9950 gives 50 and "-0.50", while 10000 gives 0 without a minus.
        const unsigned offset = raw >= 10000 ? raw - 10000 : 10000 - raw;
        const struct {
            Conversion conversion;
            std::string exact_text;
        } cases[] = {
            {Conversion::kOffsetTemperature, exact(offset, 2, raw < 10000)},
            {Conversion::kHundredths, exact(raw, 2, false)},
            {Conversion::kTenths, exact(raw, 1, false)},
            {Conversion::kWholeNumber, std::to_string(raw)},
        };
        for (const auto& c : cases) {
            const std::string text = convert(c.conversion, raw);
            // ASSERT leaves the test at the first mismatch, so one broken conversion does not
            // report thousands of raw values.
            ASSERT_EQ(text, c.exact_text) << "raw " << raw;
            ASSERT_EQ(text, reference(c.conversion, raw)) << "raw " << raw;
        }
    }
}

}  // namespace
