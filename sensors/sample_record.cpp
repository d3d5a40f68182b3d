#include "sensors/sample_record.h"

#include <nlohmann/json.hpp>

namespace sensors {

namespace {

constexpr std::string_view kTimeColumn = "time_utc";
constexpr std::string_view kOldTimeColumn = "time";

}  // namespace

std::string csv_header(std::span<const Quantity* const> quantities) {
    std::string line(kTimeColumn);
    for (const Quantity* q : quantities) {
        line += ',';
        line += q->name;
    }
    return line + '\n';
}

bool heads_columns(const std::string& line, std::span<const Quantity* const> quantities) {
    std::string header = csv_header(quantities);
    header.pop_back();  // its line break
    const std::string before_utc = std::string(kOldTimeColumn) + header.substr(kTimeColumn.size());
    return line == header || line == before_utc;
}

std::string csv_row(const Sample& sample, std::span<const Quantity* const> quantities) {
    std::string line = utc_time_text(sample.time);
    for (std::size_t i = 0; i < quantities.size() && i < sample.readings.size(); ++i) {
        line += ',';
        if (sample.readings[i].has_value()) {
            line += format_value(*quantities[i], sample.readings[i].raw);
        }
    }
    return line + '\n';
}

std::string json_line(const Sample& sample, std::span<const Quantity* const> quantities) {
    // Ordered, so that the values keep the order of the panel, as the CSV columns do.
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < quantities.size() && i < sample.readings.size(); ++i) {
        const Reading& r = sample.readings[i];
        if (!r.has_value()) {
            values[quantities[i]->name] = nullptr;
        } else if (decimals(quantities[i]->conversion) == 0) {
            // Counts stay whole numbers: 1850, not 1850.0.
            values[quantities[i]->name] = r.raw & 0xFFFFu;
        } else {
            values[quantities[i]->name] = scaled_value(*quantities[i], r.raw);
        }
    }
    const nlohmann::ordered_json line = {{"time", utc_time_text(sample.time)},
                                         {"values", std::move(values)}};
    return line.dump() + '\n';
}

}  // namespace sensors
