#include "sensors/conversions.h"

#include <fmt/format.h>

namespace {

// Integer arithmetic, so that each text is the exact decimal value by construction. The
// sensors' temperature register was once scaled in single precision and printed with two
// decimals; for every raw value that gives the same text as this (checked for all 65536).
std::string fixed_point(long value, int decimals) {
    const long scale = decimals == 2 ? 100 : 10;
    const unsigned long magnitude = static_cast<unsigned long>(value < 0 ? -value : value);
    return fmt::format("{}{}.{:0{}}", value < 0 ? "-" : "", magnitude / scale,
                       magnitude % static_cast<unsigned long>(scale), decimals);
}

}  // namespace

std::string format_measurement(Conversion conversion, unsigned raw) {
    const long value = static_cast<long>(raw & 0xFFFFu);
    switch (conversion) {
        case Conversion::kOffsetTemperature:
            return fixed_point(value - 10000, 2);
        case Conversion::kHundredths:
            return fixed_point(value, 2);
        case Conversion::kTenths:
            return fixed_point(value, 1);
        case Conversion::kWholeNumber:
            return fmt::format("{}", value);
    }
    return {};
}
