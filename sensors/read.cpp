/*
 * Reads catalogue quantities one register at a time and returns typed readings without touching
 * the session or a window. read_all calls read_quantity for each row and lets ends_read_all decide
 * from the outcome whether asking further is worthwhile. Rows not asked still get an entry.
 */
#include "sensors/read.h"

namespace sensors {

QuantityReading read_quantity(const modbus::LineSettings& line, unsigned address,
                              const Quantity& quantity, modbus::Trace* trace) {
    // The reading points at the catalogue row, so the row must outlive it.
    QuantityReading r = not_read(quantity);
    r.attempted = true;
    r.result = modbus::read_register(line, address, quantity.reg, trace);
    // A reply is accepted only with the one register asked; a value it lacks is never made up.
    if (r.result.accepted() && !r.result.values.empty()) {
        r.raw = r.result.values.front();
    }
    return r;
}

bool ends_read_all(modbus::Outcome outcome) {
    switch (outcome) {
        case modbus::Outcome::kNoReply:
        case modbus::Outcome::kCannotOpen:
        case modbus::Outcome::kWriteFailed:
        case modbus::Outcome::kCancelled:
            return true;
        case modbus::Outcome::kOk:
        case modbus::Outcome::kWrongAddress:
        case modbus::Outcome::kException:
        case modbus::Outcome::kBadCrc:
        case modbus::Outcome::kWrongReply:
        case modbus::Outcome::kBadHeader:
        case modbus::Outcome::kShortReply:
            return false;
    }
    // A value outside the enumeration ends the read.
    return true;
}

std::vector<QuantityReading> read_all(const modbus::LineSettings& line, unsigned address,
                                      const SensorType& type, ReadObserver* observer,
                                      std::stop_token stop) {
    std::vector<QuantityReading> readings;
    readings.reserve(type.quantities.size());
    bool ended = false;
    for (std::size_t i = 0; i < type.quantities.size(); ++i) {
        const Quantity& q = type.quantities[i];
        // The loop goes on instead of breaking, so entry i always belongs to quantity i. With four
        // quantities and a time-out at index 1, entries 0 and 1 are attempted, 2 and 3 are not. A
        // stop request is noticed here, between exchanges.
        if (ended || stop.stop_requested()) {
            readings.push_back(not_read(q));
            continue;
        }
        if (observer != nullptr) {
            observer->reading(q, i, type.quantities.size());
        }
        readings.push_back(read_quantity(line, address, q, observer));
        if (observer != nullptr) {
            // Only attempted readings are reported; the observer does not hear of the rest.
            observer->read(readings.back());
        }
        ended = ends_read_all(readings.back().result.outcome);
    }
    return readings;
}

}  // namespace sensors
