/*
 * Holds the one table of sensor quantities and the lookups and conversions that read it. Each
 * sensor type is a name plus a slice of that shared table, so lookups return pointers into static
 * storage that stay valid for the whole run and need no freeing. A caller usually finds a type by
 * name, then a quantity within it, and passes that quantity with a raw register value to the
 * formatting or scaling functions. Nothing here changes after start-up or talks to a sensor.
 */
#include "sensors/catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace sensors {
namespace {

// Units, CP1252. The registers carry no unit of their own; these are what the sensors' data
// sheets scale them to: degrees Celsius, volumetric water content and relative humidity in
// percent, TDR travel time in picoseconds, water level in millimetres, conductivity in
// microsiemens per centimetre, resistance in ohms (CP1252 has no omega), raw counts.
constexpr const char* kCelsius =
    "\xB0"
    "C";
constexpr const char* kPercent = "%";
constexpr const char* kPicoseconds = "ps";
constexpr const char* kCounts = "counts";
constexpr const char* kNoUnit = "";
constexpr const char* kMillimetres = "mm";
constexpr const char* kMicrosiemens = "\xB5S/cm";
constexpr const char* kOhms = "Ohm";

using C = Conversion;

// Grouped by type in the order of sensor_types(); within a type, the order of its panel.
constexpr std::array<Quantity, kQuantityCount> kQuantities = {{
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius},
    {"vwc1", "Water content, field 1", 50, C::kHundredths, kPercent},
    {"vwc2", "Water content, field 2", 51, C::kHundredths, kPercent},
    {"vwc3", "Water content, field 3", 52, C::kHundredths, kPercent},
    {"vwc4", "Water content, field 4", 53, C::kHundredths, kPercent},
    {"vwc5", "Water content, field 5", 54, C::kHundredths, kPercent},
    {"time1", "TDR time, field 1", 60, C::kWholeNumber, kPicoseconds},
    {"time2", "TDR time, field 2", 61, C::kWholeNumber, kPicoseconds},
    {"time3", "TDR time, field 3", 62, C::kWholeNumber, kPicoseconds},
    {"time4", "TDR time, field 4", 63, C::kWholeNumber, kPicoseconds},
    {"time5", "TDR time, field 5", 64, C::kWholeNumber, kPicoseconds},
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius},
    {"vwc", "Water content (VWC)", 1, C::kHundredths, kPercent},
    {"permittivity", "Permittivity (relative)", 2, C::kHundredths, kNoUnit},
    {"counts", "Counts", 3, C::kWholeNumber, kCounts},
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius},
    {"vwc", "Water content (VWC)", 1, C::kHundredths, kPercent},
    {"counts", "Counts", 3, C::kWholeNumber, kCounts},
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius},
    {"level", "Water level", 0, C::kWholeNumber, kMillimetres},
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius},
    {"ec", "EC value", 1, C::kWholeNumber, kMicrosiemens},
    {"ec25",
     "EC25 value (at 25 \xB0"
     "C)",
     2, C::kWholeNumber, kMicrosiemens},
    {"resistance", "Resistance", 10, C::kTenths, kOhms},
    {"temperature", "Temperature", 0, C::kOffsetTemperature, kCelsius},
    {"humidity", "Relative humidity", 6, C::kHundredths, kPercent},
}};

// The types below are cut from this view rather than given copies, which is what lets type_of()
// recognise a quantity by its address.
constexpr std::span<const Quantity> kAll(kQuantities);

// Each pair is the first row and the row count in kQuantities, and the slices must adjoin: 11 + 4
// + 3 + 1 + 1 + 4 + 2 = 26. KV42, for example, owns rows 11 to 14. Adding a row to one type means
// raising its count and the start of every type after it, or those types show their neighbour's
// quantities.
const std::array<SensorType, 7> kTypes = {{
    {"QD8", "soil water content in five fields and TDR times, temperature", kAll.subspan(0, 11)},
    {"KV42", "soil water content, permittivity, temperature", kAll.subspan(11, 4)},
    {"Bellwick", "soil water content, temperature", kAll.subspan(15, 3)},
    {"LW3", "temperature", kAll.subspan(18, 1)},
    {"HN6", "water level (pressure)", kAll.subspan(19, 1)},
    {"GX4", "electrical conductivity, temperature", kAll.subspan(20, 4)},
    {"RB9", "air humidity, temperature", kAll.subspan(24, 2)},
}};

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    // Both ends are given, so names of different length are unequal and a prefix such as "vwc"
    // does not match "vwc1".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 0x7F can be, hence the cast.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::span<const SensorType> sensor_types() {
    return kTypes;
}
std::span<const Quantity> all_quantities() {
    return kQuantities;
}

const SensorType* find_type(std::string_view name) {
    for (const SensorType& t : kTypes) {
        if (same_name(name, t.name)) {
            return &t;
        }
    }
    return nullptr;
}

// Searches only the given type's slice, because names repeat across types: "temperature" occurs in
// six of them.
const Quantity* find_quantity(const SensorType& type, std::string_view name) {
    for (const Quantity& q : type.quantities) {
        if (same_name(name, q.name)) {
            return &q;
        }
    }
    return nullptr;
}

// Goes by the address of the row, not its contents, since the temperature rows are identical. Pass
// a reference into the table; a copied Quantity lies in no slice and yields null.
const SensorType* type_of(const Quantity& quantity) {
    for (const SensorType& t : kTypes) {
        if (&quantity >= t.quantities.data() &&
            &quantity < t.quantities.data() + t.quantities.size()) {
            return &t;
        }
    }
    return nullptr;
}

// Must agree with the digits format_measurement() prints for the same conversion.
int decimals(Conversion conversion) {
    switch (conversion) {
        case Conversion::kOffsetTemperature:
        case Conversion::kHundredths:
            return 2;
        case Conversion::kTenths:
            return 1;
        case Conversion::kWholeNumber:
            return 0;
    }
    return 0;
}

// Describes the same arithmetic as scaled_value(), so a changed formula has to be changed in both.
const char* scaling_text(Conversion conversion) {
    switch (conversion) {
        case Conversion::kOffsetTemperature:
            return "(raw - 10000) / 100";
        case Conversion::kHundredths:
            return "raw / 100";
        case Conversion::kTenths:
            return "raw / 10";
        case Conversion::kWholeNumber:
            return "raw";
    }
    return "raw";
}

std::string format_value(const Quantity& quantity, unsigned raw) {
    return format_measurement(quantity.conversion, raw);
}

double scaled_value(const Quantity& quantity, unsigned raw) {
    // Only the low 16 bits count, as in format_measurement(). A raw 12206 under the offset
    // temperature gives (12206 - 10000) / 100 = 22.06, and a raw 0 gives -100.
    const double value = static_cast<double>(raw & 0xFFFFu);
    switch (quantity.conversion) {
        case Conversion::kOffsetTemperature:
            return (value - 10000.0) / 100.0;
        case Conversion::kHundredths:
            return value / 100.0;
        case Conversion::kTenths:
            return value / 10.0;
        case Conversion::kWholeNumber:
            return value;
    }
    return value;
}

}  // namespace sensors
