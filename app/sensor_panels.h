#pragma once
// What the window adds to the sensor catalogue: the entry of each type in the main panel's
// sensor type ring and the panel that shows it, and for each quantity the reader callback the
// resource file binds by name, the value field it writes and the texts of its transcript.
// The physical facts (registers, conversions, units) stay in sensors/catalogue.h.
//
//   const app::Reader& r = app::reader_of(quantity);
//   session.message_box_replace(r.start_text);

#include <string_view>

#include "sensors/catalogue.h"

namespace app {

struct Reader {
    const char* callback;  // the reader's callback name in the resource file
    int panel;             // resource id of the sensor panel
    int field;             // the value field's control id on that panel
    const char* start_text;
    const char* success_text;
    const char* failure_text;
};

// The reader of a quantity of sensors::all_quantities().
const Reader& reader_of(const sensors::Quantity& quantity);
// The quantity whose reader has that callback name; null when none has.
const sensors::Quantity* find_quantity_by_callback(std::string_view callback);

// The type's entry in the main panel's sensor type ring, and the resource id of its panel.
int ring_value_of(const sensors::SensorType& type);
int panel_of(const sensors::SensorType& type);
// The type the ring's entry stands for; null for a value no entry has.
const sensors::SensorType* find_type_by_ring(int ring_value);

}  // namespace app
