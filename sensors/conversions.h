#pragma once
// The four ways a raw holding register (0..65535, never signed) becomes the text of a value
// field. Pure functions, so the readers, the simulator and the tests share them.

#include <string>

enum class Conversion {
    kOffsetTemperature,  // (raw - 10000) / 100, two decimals: -100.00 .. 555.35
    kHundredths,         // raw / 100, two decimals: 0.00 .. 655.35
    kTenths,             // raw / 10, one decimal: 0.0 .. 6553.5
    kWholeNumber,        // raw itself: 0 .. 65535
};

// The text of `raw` (its low 16 bits) under `conversion`.
std::string format_measurement(Conversion conversion, unsigned raw);
