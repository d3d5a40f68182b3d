#pragma once
// The 26 measurement readers: each reads one holding register of the sensor at the address
// on the main panel, scales it and shows it in one value field of its sensor panel. They
// differ only in the attributes of their row in the table; one routine runs them all.

#include <span>

#include "sensors/conversions.h"

namespace ui {
class CallbackRegistry;
}

struct Reader {
    const char* callback_name;
    int* panel;  // handle of the sensor panel, filled at start-up
    int field;   // value field on that panel
    unsigned reg;
    Conversion conversion;
    const char* start_text;
    const char* success_text;
    const char* failure_text;
};

// The register map: one row per reader, grouped by sensor type.
std::span<const Reader> readers();
// The row of a callback name; null when no reader has that name.
const Reader* find_reader(const char* callback_name);

// Shown in a value field when the reply failed.
inline constexpr const char* kErrorValueText = "Error";

// The one routine behind every reader callback: acts on EVENT_COMMIT only, returns 0.
int read_measurement(const Reader& reader, int event);

// Binds every reader to its callback name.
void register_reader_callbacks(ui::CallbackRegistry& registry);
