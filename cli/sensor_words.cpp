/*
 * Turns the sensor words of a command line into the engine's types, quantities and monitor points.
 * sensor_points splits a whole TYPE@ADDRESS[:QUANTITY,...] and hands the pieces to find_sensor and
 * chosen_quantities. A word that matches nothing throws a UsageError that lists the names
 * accepted. The results point into the sensor type's own data, so they hold only as long as that
 * does.
 */
#include "cli/sensor_words.h"

#include "cli/session.h"
#include "platform/process/command_line.h"
#include "sensors/scan.h"

namespace cli {

std::string sensor_names() {
    std::string names;
    for (const sensors::SensorType& t : sensors::sensor_types()) {
        names += names.empty() ? t.name : std::string(", ") + t.name;
    }
    return names;
}

std::string quantity_names(const sensors::SensorType& type, const char* separator) {
    std::string names;
    for (const sensors::Quantity& q : type.quantities) {
        names += names.empty() ? q.name : separator + std::string(q.name);
    }
    return names;
}

const sensors::SensorType& find_sensor(const std::string& name) {
    const sensors::SensorType* type = sensors::find_type(name);
    if (type == nullptr) {
        throw UsageError{"unknown sensor type '" + name + "'; one of: " + sensor_names()};
    }
    return *type;
}

// The result is never empty: a word that selects nothing throws.
std::vector<const sensors::Quantity*> chosen_quantities(const sensors::SensorType& type,
                                                        const std::string& word) {
    std::vector<const sensors::Quantity*> chosen;
    if (sensors::same_name(word, kAllQuantities)) {
        for (const sensors::Quantity& q : type.quantities) {
            chosen.push_back(&q);
        }
    } else if (const sensors::Quantity* q = sensors::find_quantity(type, word)) {
        chosen.push_back(q);
    }
    if (chosen.empty()) {
        throw UsageError{std::string(type.name) + " has no quantity '" + word +
                         "'; it has: " + quantity_names(type, ", ") + ", " + kAllQuantities};
    }
    return chosen;
}

std::vector<sensors::MonitorPoint> sensor_points(const std::string& spec) {
    const std::size_t at = spec.find('@');
    // An '@' in first place means the type name is missing.
    if (at == std::string::npos || at == 0) {
        throw UsageError{"--sensor takes TYPE@ADDRESS[:QUANTITY,...] (KV42@1, GX4@2:ec), not '" +
                         spec + "'"};
    }
    const sensors::SensorType& type = find_sensor(spec.substr(0, at));
    const std::size_t colon = spec.find(':', at);
    // Without a colon the length is a huge number, which substr cuts to the end of the text. In
    // GX4@2:ec the '@' is at 3 and the colon at 5, which leaves "2".
    const std::string address_text = spec.substr(at + 1, colon - (at + 1));
    // Broadcast (0) is refused too: no sensor answers it, so its column could only stay empty.
    const auto address = static_cast<unsigned>(
        process::parse_whole_number(address_text, "--sensor " + spec, sensors::kFirstSensorAddress,
                                    sensors::kLastSensorAddress, "a sensor address"));
    const std::string list = colon == std::string::npos ? kAllQuantities : spec.substr(colon + 1);
    std::vector<sensors::MonitorPoint> points;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        const std::string word = list.substr(from, comma - from);
        // Catches "ec,,", a trailing comma and a colon with nothing after it.
        if (word.empty()) {
            throw UsageError{"--sensor " + spec + " has an empty quantity name"};
        }
        // Points keep the order typed, and a quantity named twice gives two points.
        for (const sensors::Quantity* q : chosen_quantities(type, word)) {
            points.push_back({address, q});
        }
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return points;
}

}  // namespace cli
