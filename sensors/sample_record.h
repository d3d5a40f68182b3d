#pragma once
// A monitor's samples as text for a file or a pipe: CSV with a header, or JSON lines. The
// command line writes these; the window's export writes the same, so a file from either
// reads alike.
//
//   std::fputs(sensors::csv_header(quantities).c_str(), out);
//   ... for every sample: std::fputs(sensors::csv_row(sample, quantities).c_str(), out);
//
// A record of several sensors names its columns after the sensor too:
//
//   const std::vector<sensors::Column> columns = sensors::record_columns(settings);
//   std::fputs(sensors::csv_header(columns).c_str(), out);  // "time_utc,KV42@1.vwc,GX4@2.ec"

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "sensors/catalogue.h"
#include "sensors/monitor.h"
#include "sensors/utc_time.h"

namespace sensors {

// A column of a record: its name in the CSV header and among the JSON values, and the quantity
// whose readings it holds (which says how they are written).
struct Column {
    std::string name;
    const Quantity* quantity = nullptr;
};

// "KV42@1.temperature": the sensor type as the catalogue spells it, the address and the
// quantity, so that two sensors' quantities of the same name stay apart.
std::string point_column_name(const MonitorPoint& point);
// A record's columns for what the monitor reads, in the order of its readings: a quantity of
// the one sensor by its name alone ("temperature", as records always named it), a point by
// point_column_name().
std::vector<Column> record_columns(const MonitorSettings& settings);

// "time_utc,temperature,vwc\n": the columns' names after the time column, which says that its
// times are UTC.
std::string csv_header(std::span<const Column> columns);
std::string csv_header(std::span<const Quantity* const> quantities);
// Whether a file's first line (without its line break) heads these columns: csv_header's, or
// the same with the plain "time" of the files written before the column said UTC, whose rows
// read alike.
bool heads_columns(const std::string& line, std::span<const Column> columns);
bool heads_columns(const std::string& line, std::span<const Quantity* const> quantities);
// "2026-03-14T09:26:53.589Z,21.50,\n": each value in its display decimals, an empty cell for
// a failed read. `columns` are the ones the sample was taken of, in the same order.
std::string csv_row(const Sample& sample, std::span<const Column> columns);
std::string csv_row(const Sample& sample, std::span<const Quantity* const> quantities);
// {"time":"2026-03-14T09:26:53.589Z","values":{"temperature":21.5,"vwc":null}} and a line
// break: each value a number (whole for a quantity shown without decimals), null for a failed
// read.
std::string json_line(const Sample& sample, std::span<const Column> columns);
std::string json_line(const Sample& sample, std::span<const Quantity* const> quantities);

}  // namespace sensors
