#pragma once
// The SENSOR and QUANTITY words of `read` and `watch`, and watch's --sensor
// TYPE@ADDRESS[:QUANTITY,...], looked up in the sensor catalogue (any letter case). An unknown
// word is a usage error that lists what there is.

#include <string>
#include <vector>

#include "sensors/catalogue.h"
#include "sensors/monitor.h"

namespace cli {

// The QUANTITY word for every quantity of the sensor, in the order of its panel.
inline constexpr const char* kAllQuantities = "all";

// Throws UsageError.
const sensors::SensorType& find_sensor(const std::string& name);
// One quantity, or every one for "all". Throws UsageError.
std::vector<const sensors::Quantity*> chosen_quantities(const sensors::SensorType& type,
                                                        const std::string& word);

// The quantities of one --sensor of `watch`: "KV42@1" every quantity of a KV42 at address 1,
// in the order of its panel; "GX4@2:ec,temperature" those two, in that order. Throws
// UsageError for a malformed spec, an unknown type or quantity, an address outside 1..247.
std::vector<sensors::MonitorPoint> sensor_points(const std::string& spec);

// The names of the sensor types, in the catalogue's order: "QD8, KV42, ...".
std::string sensor_names();

// The sensor's quantity names, in the order of its panel, joined by `separator`.
std::string quantity_names(const sensors::SensorType& type, const char* separator);

}  // namespace cli
