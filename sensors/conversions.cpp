#include "sensors/conversions.h"

#include <cstdio>

namespace {

// Integer arithmetic, so that each text is the exact decimal value by construction. The
// sensors' temperature register was once scaled in single precision and printed with two
// decimals; for every raw value that gives the same text as this (checked for all 65536).
int fixed_point(long value, int decimals, char* buf, std::size_t size) {
    const long scale = decimals == 2 ? 100 : 10;
    const unsigned long magnitude = static_cast<unsigned long>(value < 0 ? -value : value);
    return std::snprintf(buf, size, "%s%lu.%0*lu", value < 0 ? "-" : "", magnitude / scale,
                         decimals, magnitude % static_cast<unsigned long>(scale));
}

}  // namespace

int format_measurement(Conversion conversion, unsigned raw, char* buf, std::size_t size) {
    const long value = static_cast<long>(raw & 0xFFFFu);
    switch (conversion) {
        case Conversion::kOffsetTemperature:
            return fixed_point(value - 10000, 2, buf, size);
        case Conversion::kHundredths:
            return fixed_point(value, 2, buf, size);
        case Conversion::kTenths:
            return fixed_point(value, 1, buf, size);
        case Conversion::kWholeNumber:
            return std::snprintf(buf, size, "%ld", value);
    }
    return std::snprintf(buf, size, "%s", "");
}
