#pragma once
// The 26 measurement readers: each reads one holding register of the sensor at the address
// on the main panel, scales it and shows it in one value field of its sensor panel. They
// differ only in their row of the sensor catalogue; one routine runs them all.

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

// The one routine behind every reader callback, for the commit event.
ReadOutcome read_measurement(app::Session& session, const sensors::Quantity& quantity);

// Binds every reader of the catalogue to its callback name.
void register_reader_callbacks(ui::CallbackRegistry& registry);
