/*
 * Formats a moment as UTC text by flooring it first and printing the fraction apart from the
 * calendar fields.
 */
#include "sensors/utc_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace sensors {

std::string utc_time_text(std::chrono::system_clock::time_point time, UtcPrecision precision) {
    using std::chrono::floor;
    // Flooring keeps the fraction within 0 to 999 even before 1970: -1 ms becomes second -1 plus
    // 999 ms.
    const auto ms = floor<std::chrono::milliseconds>(time);
    const auto whole_seconds = floor<std::chrono::seconds>(ms);
    const std::time_t t = std::chrono::system_clock::to_time_t(whole_seconds);
    const std::tm utc = fmt::gmtime(t);  // the C library's reentrant form, on any system
    if (precision == UtcPrecision::kSeconds) {
        return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", utc);
    }
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", utc, (ms - whole_seconds).count());
}

}  // namespace sensors
