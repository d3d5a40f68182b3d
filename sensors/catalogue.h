#pragma once
// The sensor catalogue: the physical facts of the seven sensor types and their 26 quantities,
// in one table: names, registers, conversions, units. The engines, the window's units and
// hints, the command line's names and help and the monitor take what they say about a sensor
// from here. Where the window shows a quantity and how its reader narrates it is the window's
// business (app/sensor_panels.h).
//
//   const sensors::SensorType* kv42 = sensors::find_type("kv42");
//   for (const sensors::Quantity& q : kv42->quantities) print(q.name, q.unit);

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "sensors/conversions.h"

namespace sensors {

// The quantities of all seven types together.
inline constexpr std::size_t kQuantityCount = 26;

struct Quantity {
    const char* name;   // as typed on the command line, lower case: "temperature", "vwc1"
    const char* label;  // for a person: "Temperature", "Water content, field 1"
    unsigned reg;       // holding register
    Conversion conversion;
    // The unit shown beside the value, CP1252 like every text inside the program ("" for a
    // quantity that has none, e.g. a relative permittivity).
    const char* unit;
};

struct SensorType {
    const char* name;                      // "QD8", as on the command line (any letter case there)
    const char* measures;                  // one line on what the sensor measures
    std::span<const Quantity> quantities;  // in the order of its panel: left column first
};

// The seven types, in the order the command line lists them.
std::span<const SensorType> sensor_types();
// Every quantity of every type, grouped by type in that order.
std::span<const Quantity> all_quantities();

// Names compare ignoring letter case.
bool same_name(std::string_view a, std::string_view b);

// By name, ignoring letter case; null when there is none.
const SensorType* find_type(std::string_view name);
const Quantity* find_quantity(const SensorType& type, std::string_view name);
const SensorType* type_of(const Quantity& quantity);

// Decimals the value is shown with (2 for hundredths, 1 for tenths, 0 for whole numbers).
int decimals(Conversion conversion);

// How the register becomes the value, for a person: "(raw - 10000) / 100".
const char* scaling_text(Conversion conversion);

// The value text of a raw register under the quantity's conversion ("22.06").
std::string format_value(const Quantity& quantity, unsigned raw);
// The value as a number, for JSON and charts.
double scaled_value(const Quantity& quantity, unsigned raw);

}  // namespace sensors
