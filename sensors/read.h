#pragma once
// Reading a sensor's quantities over Modbus: one holding register a quantity, taken as the
// catalogue says. Typed in, typed out: nothing here writes a transcript or touches a window;
// the callers narrate from the results, or from an observer as the bytes move.
//
//   const sensors::SensorType& kv42 = *sensors::find_type("KV42");
//   const sensors::QuantityReading r =
//       sensors::read_quantity(line, 1, *sensors::find_quantity(kv42, "temperature"));
//   if (r.has_value()) print(sensors::format_value(*r.quantity, *r.raw));
//
//   for (const sensors::QuantityReading& r : sensors::read_all(line, 1, kv42)) ...

#include <cstddef>
#include <optional>
#include <stop_token>
#include <vector>

#include "modbus/master.h"
#include "sensors/catalogue.h"

namespace sensors {

struct QuantityReading {
    const Quantity* quantity = nullptr;
    // False when the quantity was not asked at all: an earlier exchange of the same read-all
    // found no sensor, or the caller stopped it.
    bool attempted = false;
    modbus::Result result;
    std::optional<unsigned> raw;  // the register, when a whole reply with a good CRC came

    [[nodiscard]] bool has_value() const { return raw.has_value(); }
};

// The reading of a quantity that was not asked.
inline QuantityReading not_read(const Quantity& quantity) {
    QuantityReading r;
    r.quantity = &quantity;
    return r;
}

// Told of a read-all as it goes: before each exchange, the request once it is out (the
// modbus::Trace part), and each reading as it ends.
class ReadObserver : public modbus::Trace {
  public:
    virtual void reading(const Quantity& /*quantity*/, std::size_t /*index*/,
                         std::size_t /*count*/) {}
    virtual void read(const QuantityReading& /*reading*/) {}
};

// One quantity from the sensor at `address` (0: the lone sensor on the line, whatever its
// address; the reply then carries its own).
[[nodiscard]] QuantityReading read_quantity(const modbus::LineSettings& line, unsigned address,
                                            const Quantity& quantity,
                                            modbus::Trace* trace = nullptr);

// Whether a read-all ends after an exchange that ended so: no byte came at all (nobody is at
// that address, and each further request would wait out the same time-out), the request
// could not go out, or the user cancelled. An exception, a bad CRC or a reply cut short come
// from a sensor that is there, whose other registers may well answer: the read goes on.
[[nodiscard]] bool ends_read_all(modbus::Outcome outcome);

// Every quantity of the type, in the order of its panel; one QuantityReading each, those after the
// end (ends_read_all, or `stop`) not attempted.
[[nodiscard]] std::vector<QuantityReading> read_all(const modbus::LineSettings& line,
                                                    unsigned address, const SensorType& type,
                                                    ReadObserver* observer = nullptr,
                                                    std::stop_token stop = {});

}  // namespace sensors
