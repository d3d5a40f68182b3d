#pragma once
// The 26 measurement readers: each reads one holding register of the sensor at the address
// on the main panel, scales it and shows it in one value field of its sensor panel. They
// differ only in their row of the sensor catalogue; one routine runs them all.

#include <string>

#include "modbus/master.h"
#include "sensors/catalogue.h"

namespace app {
class Session;
}
namespace ui {
class CallbackRegistry;
}

// Shown in a value field when the reply failed.
inline constexpr const char* kErrorValueText = "Error";

// What one reader did: nothing sent (a field held no usable number), or the exchange's result.
struct ReadOutcome {
    bool sent = false;
    modbus::Result result;
    unsigned raw = 0;  // the register, when the reply was accepted

    [[nodiscard]] bool has_value() const { return sent && result.accepted(); }
};

// The one routine behind every reader callback, for the commit event. A value that came is
// shown with the time of the reading as the field's tooltip.
ReadOutcome read_measurement(app::Session& session, const sensors::Quantity& quantity);

// Reads every quantity of the type in the order of its panel, each with its own transcript
// (and log section), the progress "n of N" in the busy indicator; a cancel ends it before the
// next read. The number of values that came.
int read_all(app::Session& session, const sensors::SensorType& type);

// The "Read all" button of a sensor panel; the callback of each panel is named after the
// type ("read_all_from_QD8").
std::string read_all_callback_name(const sensors::SensorType& type);

// Binds every reader of the catalogue to its callback name.
void register_reader_callbacks(ui::CallbackRegistry& registry);
