/*
 * Writes samples as CSV rows or JSON lines under columns that pair a name with a quantity. Columns
 * and readings are matched by index alone, so header and rows must be given the same columns, in
 * the order of the sample's readings. The overloads that take quantities name the columns after
 * them and pass on to the column versions.
 */
#include "sensors/sample_record.h"

#include <nlohmann/json.hpp>

namespace sensors {

namespace {

constexpr std::string_view kTimeColumn = "time_utc";
constexpr std::string_view kOldTimeColumn = "time";

std::vector<Column> named_by_quantity(std::span<const Quantity* const> quantities) {
    std::vector<Column> columns;
    columns.reserve(quantities.size());
    for (const Quantity* q : quantities) {
        columns.push_back({q->name, q});
    }
    return columns;
}

}  // namespace

std::string point_column_name(const MonitorPoint& point) {
    const SensorType* type = type_of(*point.quantity);
    // A quantity without a type leaves the part before '@' empty instead of reading through a null
    // pointer.
    return std::string(type != nullptr ? type->name : "") + '@' + std::to_string(point.address) +
           '.' + point.quantity->name;
}

std::vector<Column> record_columns(const MonitorSettings& settings) {
    std::vector<Column> columns = named_by_quantity(settings.quantities);
    // Points come after the plain quantities; moving them would put readings under the wrong
    // names.
    for (const MonitorPoint& point : settings.points) {
        columns.push_back({point_column_name(point), point.quantity});
    }
    return columns;
}

std::string csv_header(std::span<const Column> columns) {
    std::string line(kTimeColumn);
    for (const Column& c : columns) {
        line += ',';
        line += c.name;
    }
    return line + '\n';
}

std::string csv_header(std::span<const Quantity* const> quantities) {
    return csv_header(named_by_quantity(quantities));
}

bool heads_columns(const std::string& line, std::span<const Column> columns) {
    std::string header = csv_header(columns);
    header.pop_back();  // its line break
    // Swaps only the leading time column, so "time_utc,vwc" becomes "time,vwc". This relies on
    // csv_header starting with kTimeColumn.
    const std::string before_utc = std::string(kOldTimeColumn) + header.substr(kTimeColumn.size());
    return line == header || line == before_utc;
}

bool heads_columns(const std::string& line, std::span<const Quantity* const> quantities) {
    return heads_columns(line, named_by_quantity(quantities));
}

std::string csv_row(const Sample& sample, std::span<const Column> columns) {
    std::string line = utc_time_text(sample.time);
    // Stops at the shorter list, so a sample with too few readings gives a shorter row.
    for (std::size_t i = 0; i < columns.size() && i < sample.readings.size(); ++i) {
        // Written before the reading is checked: a failed read leaves an empty cell, and later
        // values stay in their columns.
        line += ',';
        if (sample.readings[i].has_value()) {
            line += format_value(*columns[i].quantity, sample.readings[i].raw);
        }
    }
    return line + '\n';
}

std::string csv_row(const Sample& sample, std::span<const Quantity* const> quantities) {
    return csv_row(sample, named_by_quantity(quantities));
}

std::string json_line(const Sample& sample, std::span<const Column> columns) {
    // Ordered, so that the values keep the order of the panel, as the CSV columns do.
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < columns.size() && i < sample.readings.size(); ++i) {
        const Reading& r = sample.readings[i];
        const Quantity& q = *columns[i].quantity;
        if (!r.has_value()) {
            // The key is kept with a null, so a failed read differs from a column that was not
            // recorded. Names must be unique, since a repeated one overwrites the earlier value.
            values[columns[i].name] = nullptr;
        } else if (decimals(q.conversion) == 0) {
            // Counts stay whole numbers: 1850, not 1850.0.
            values[columns[i].name] = r.raw & 0xFFFFu;
        } else {
            values[columns[i].name] = scaled_value(q, r.raw);
        }
    }
    const nlohmann::ordered_json line = {{"time", utc_time_text(sample.time)},
                                         {"values", std::move(values)}};
    // dump() without an indent adds no line breaks, which keeps one sample to one line.
    return line.dump() + '\n';
}

std::string json_line(const Sample& sample, std::span<const Quantity* const> quantities) {
    return json_line(sample, named_by_quantity(quantities));
}

}  // namespace sensors
