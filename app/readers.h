#pragma once
// The 26 measurement readers: each reads one holding register of the sensor at the address
// on the main panel, scales it and shows it in one value field of its sensor panel. They
// differ only in their row of the sensor catalogue and of the window's reader table; one
// routine runs them all. The narrated reads below them are the command line's too: it hands
// in the texts of --port and --address where the window reads its fields.

#include <functional>
#include <string>

#include "app/main_fields.h"
#include "sensors/catalogue.h"
#include "sensors/read.h"

namespace app {
class Session;
}
namespace ui {
class CallbackRegistry;
}

// Shown in a value field when the reply failed.
inline constexpr const char* kErrorValueText = "Error";

// What one read did: not attempted (a field held no usable number, or an earlier read of a
// read-all found no sensor), or the exchange's result and the register.
using ReadOutcome = sensors::QuantityReading;

// The value field's text after a read: the value, "Error" when the sensor did not answer
// correctly, nothing when no request went out.
std::string value_text(const ReadOutcome& read);

// One quantity, narrated: the reader's start text replaces the transcript, then the
// exchange's lines and the reader's success or failure text. `port` and `address` are the
// parsed texts; when either holds no usable number, its error text ends the transcript and
// nothing is sent.
ReadOutcome narrate_read(app::Session& session, const FieldNumber& port, const FieldNumber& address,
                         const sensors::Quantity& quantity);

// Every quantity of the type in the order of its panel, each narrated as above (its own
// transcript); `read` hears of each as it ends, the ones not read included. The read ends at
// the first exchange that got no reply at all (the sensor is not there), and at a cancel; the
// last transcript then says how many were not read.
struct ReadAllHooks {
    std::function<void(const sensors::Quantity&, std::size_t index, std::size_t count)> reading;
    std::function<void(const ReadOutcome&)> read;
};
std::vector<ReadOutcome> narrate_read_all(app::Session& session, const FieldNumber& port,
                                          const FieldNumber& address,
                                          const sensors::SensorType& type,
                                          const ReadAllHooks& hooks = {});

// One line on a whole read-all: "Read all: 2 of 4 values read. Failed: Counts (bad CRC). Not
// asked: 1." The window ends the message box with it, the command line's stderr too when a
// value is missing.
std::string read_all_summary(const std::vector<ReadOutcome>& reads);

// The reader callback's routine, for the commit event: reads the main panel's fields, then
// narrates the read and shows the value (with the time of the reading as its tooltip).
ReadOutcome read_measurement(app::Session& session, const sensors::Quantity& quantity);

// The "Read all" button of a sensor panel, for the commit event: the progress "n of N" in the
// busy indicator and a log section each. The number of values that came.
int read_all(app::Session& session, const sensors::SensorType& type);

// The "Read all" button of a sensor panel; the callback of each panel is named after the
// type ("read_all_from_QD8").
std::string read_all_callback_name(const sensors::SensorType& type);

// Binds every reader of the catalogue to its callback name.
void register_reader_callbacks(ui::CallbackRegistry& registry);
