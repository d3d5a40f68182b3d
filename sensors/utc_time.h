#pragma once
// The one way the program writes a moment into a file or a record: ISO 8601 in UTC, because a
// record that runs across a change of daylight saving time must not repeat an hour.
//
//   sensors::utc_time_text(now);                             // "2026-03-14T09:26:53.589Z"
//   sensors::utc_time_text(now, sensors::UtcPrecision::kSeconds);  // "2026-03-14T09:26:53Z"

#include <chrono>
#include <string>

namespace sensors {

enum class UtcPrecision { kSeconds, kMilliseconds };

// Floored to the precision, never rounded: a sample taken at 09:26:59.9996 belongs to that
// second.
std::string utc_time_text(std::chrono::system_clock::time_point time,
                          UtcPrecision precision = UtcPrecision::kMilliseconds);

}  // namespace sensors
