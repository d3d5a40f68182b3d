/*
 * Computes what a simulated sensor's registers read, from one built-in table of types and their
 * measurements. The name lookups, the register list and the Sensor methods all draw on that table,
 * so a type is described in one place. A measurement is not stored: Sensor::read works it out from
 * the time, the address and the register, and encode turns it into a raw value. Pinned values and
 * the sensor's current address are the state that a read takes from the Sensor itself.
 */
#include "sim/sensor_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace sim {
namespace {

// How a quantity becomes a raw register value: the tool's conversions run backwards.
enum class Encoding {
    kOffsetTemperature,  // raw = (value + 100) * 100
    kHundredths,
    kTenths,
    kWhole,
};

// One measurement: a base value that drifts by `swing` either way over `period_s`, the slow
// change of a soil, a tank or a room over minutes, so that two reads a moment apart agree and
// reads minutes apart do not.
struct Quantity {
    uint16_t reg;
    double base;
    double swing;
    // Sensor::read divides by this, so it must not be zero.
    double period_s;
    Encoding encoding;
};

// The name views a string literal, which lives as long as the program; that is why
// sensor_type_name can hand it out without a copy.
struct TypeInfo {
    SensorType type;
    std::string_view name;
    std::vector<Quantity> quantities;
};

const std::vector<TypeInfo>& type_table() {
    using E = Encoding;
    // Built on the first call and never changed after, so references and views into it stay valid.
    static const std::vector<TypeInfo> kTypes = {
        {SensorType::kQD8,
         "QD8",
         {{0, 17.5, 0.6, 900, E::kOffsetTemperature},
          // Five fields down the probe: wetter with depth, TDR times longer with it.
          {50, 22.4, 0.8, 1200, E::kHundredths},
          {51, 25.1, 0.8, 1300, E::kHundredths},
          {52, 27.9, 0.7, 1400, E::kHundredths},
          {53, 30.2, 0.6, 1500, E::kHundredths},
          {54, 32.6, 0.5, 1600, E::kHundredths},
          {60, 1312, 14, 1200, E::kWhole},
          {61, 1368, 14, 1300, E::kWhole},
          {62, 1421, 12, 1400, E::kWhole},
          {63, 1466, 11, 1500, E::kWhole},
          {64, 1510, 10, 1600, E::kWhole}}},
        {SensorType::kKV42,
         "KV42",
         {{0, 21.0, 1.2, 600, E::kOffsetTemperature},
          {1, 28.5, 1.5, 900, E::kHundredths},
          {2, 15.3, 0.9, 900, E::kHundredths},
          {3, 1850, 40, 900, E::kWhole}}},
        {SensorType::kBellwick,
         "Bellwick",
         {{0, 19.4, 1.0, 700, E::kOffsetTemperature},
          {1, 24.8, 1.4, 950, E::kHundredths},
          {3, 1730, 35, 950, E::kWhole}}},
        {SensorType::kLW3, "LW3", {{0, 12.3, 0.8, 800, E::kOffsetTemperature}}},
        {SensorType::kHN6, "HN6", {{0, 1250, 15, 500, E::kWhole}}},
        {SensorType::kGX4,
         "GX4",
         {{0, 18.2, 0.9, 650, E::kOffsetTemperature},
          {1, 850, 20, 750, E::kWhole},
          {2, 960, 22, 750, E::kWhole},
          {10, 117.6, 2.5, 750, E::kTenths}}},
        {SensorType::kRB9,
         "RB9",
         {{0, 22.1, 1.1, 600, E::kOffsetTemperature}, {6, 45.0, 4.0, 800, E::kHundredths}}},
    };
    return kTypes;
}

// The search result is dereferenced directly, which relies on every SensorType having its row in
// type_table. A new enumerator needs a row before it is used.
const TypeInfo& info(SensorType type) {
    const auto& table = type_table();
    return *std::find_if(table.begin(), table.end(),
                         [type](const TypeInfo& t) { return t.type == type; });
}

// 21.0 as an offset temperature gives (21.0 + 100) * 100 = 12100, 22.4 in hundredths gives 2240,
// and 117.6 in tenths gives 1176.
uint16_t encode(double value, Encoding encoding) {
    double raw = 0;
    switch (encoding) {
        case Encoding::kOffsetTemperature:
            raw = (value + 100.0) * 100.0;
            break;
        case Encoding::kHundredths:
            raw = value * 100.0;
            break;
        case Encoding::kTenths:
            raw = value * 10.0;
            break;
        case Encoding::kWhole:
            raw = value;
            break;
    }
    // Rounding matters because a product can fall just short: 0.29 * 100 is 28.999... in a double,
    // and a plain cast would make it 28. Clamping comes before the cast, which would turn -1 into
    // 65535.
    return static_cast<uint16_t>(std::clamp(std::lround(raw), 0L, 65535L));
}

// The sizes are compared first, since std::equal reads as many characters of `b` as `a` has.
// tolower needs the unsigned char casts: a negative char is outside the range it accepts.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<SensorType> sensor_type_from_name(std::string_view name) {
    // The tool's texts call the KV42 "KVR42"; a technician may type either.
    if (equal_ignoring_case(name, "KVR42")) {
        return SensorType::kKV42;
    }
    for (const TypeInfo& t : type_table()) {
        if (equal_ignoring_case(name, t.name)) {
            return t.type;
        }
    }
    return std::nullopt;
}

std::string_view sensor_type_name(SensorType type) {
    return info(type).name;
}

const std::vector<SensorType>& all_sensor_types() {
    static const std::vector<SensorType> kAll = [] {
        std::vector<SensorType> all;
        for (const TypeInfo& t : type_table()) {
            all.push_back(t.type);
        }
        return all;
    }();
    return kAll;
}

// Sorted here, so the rows of the table may list their registers in any order.
std::vector<uint16_t> measurement_registers(SensorType type) {
    std::vector<uint16_t> regs;
    for (const Quantity& q : info(type).quantities) {
        regs.push_back(q.reg);
    }
    std::sort(regs.begin(), regs.end());
    return regs;
}

std::string default_firmware(SensorType type) {
    return std::string(sensor_type_name(type)) + " firmware 2.14";
}

Sensor::Sensor(SensorType type, uint8_t address, Protocol protocol, std::string firmware)
    : type_(type), address_(address), protocol_(protocol), firmware_(std::move(firmware)) {}

// Has to agree with read(): true for exactly the registers where read() finds a value. The keyword
// register 5 is therefore not held unless it is pinned.
bool Sensor::holds(uint16_t reg) const {
    if (reg == kAddressRegister || reg == kAddressReadbackRegister || pinned_.contains(reg)) {
        return true;
    }
    const auto& qs = info(type_).quantities;
    return std::any_of(qs.begin(), qs.end(), [reg](const Quantity& q) { return q.reg == reg; });
}

// The order of the three sources decides: a pin hides a measurement, and a measurement hides the
// address. So register 6 of an RB9 gives the humidity, that of a KV42 the address, and a pinned
// register 4 keeps its value even after set_address.
std::optional<uint16_t> Sensor::read(uint16_t reg, double seconds) const {
    if (auto p = pinned_.find(reg); p != pinned_.end()) {
        return p->second;
    }
    for (const Quantity& q : info(type_).quantities) {
        if (q.reg == reg) {
            // Each sensor and register drifts in its own phase, so two sensors on one line
            // do not show the same numbers.
            const double phase = 0.7 * address_ + 0.3 * reg;
            // For a KV42 at address 1, register 0 at second 0: the phase is 0.7, the value 21.0 +
            // 1.2 * sin(0.7) = 21.77, and the raw value 12177.
            const double value =
                q.base + q.swing * std::sin(2 * std::numbers::pi * seconds / q.period_s + phase);
            return encode(value, q.encoding);
        }
    }
    if (reg == kAddressRegister || reg == kAddressReadbackRegister) {
        return address_;
    }
    return std::nullopt;
}

}  // namespace sim
