#include "cli/sensor_words.h"

#include "cli/session.h"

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

}  // namespace cli
