#pragma once
// What a commissioning run leaves behind for its report, free of any toolkit: one row for
// every sensor connected in the run, whether it took its address or failed, and the texts
// the window, the CSV file and the printed page give of them.
//
//   app::CommissionRecord record{.type = sensors::find_type("KV42"), .port = 3, .count = 2};
//   record.rows.push_back(app::failed_row(failure, now));
//   app::commission_summary(record);  // "0 of 1 commissioned; 1 failed: sensor 1 (no reply)"
//   write(app::commission_csv(record));

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensors/catalogue.h"
#include "sensors/commission.h"

namespace app {

struct CommissionRow {
    // The place on the bus the sensor took or was to take, as the window asked for it
    // ("Connect sensor 2 of 12"): a failed sensor and the one that then took its place share
    // the number.
    int number = 0;
    std::chrono::system_clock::time_point time;  // when it was done with
    // The address it took; for a failed sensor the address it may answer at now (its new
    // address was written before the failure), else 0.
    int address = 0;
    std::vector<sensors::QuantityValue> values;  // empty when it failed
    std::optional<sensors::CommissionFailure> failure;

    [[nodiscard]] bool ok() const { return !failure.has_value(); }
};

struct CommissionRecord {
    const sensors::SensorType* type = nullptr;
    int port = 0;        // COM number
    std::string device;  // the device behind it
    std::chrono::system_clock::time_point started;
    int count = 0;  // sensors asked for
    std::vector<CommissionRow> rows;

    [[nodiscard]] int commissioned() const;
};

CommissionRow commissioned_row(const sensors::CommissionedSensor& sensor,
                               std::chrono::system_clock::time_point time);
CommissionRow failed_row(const sensors::CommissionFailure& failure,
                         std::chrono::system_clock::time_point time);

// A Modbus exception code in words ("illegal data address"); "exception 0B" for a code
// without a name.
std::string exception_words(std::uint8_t code);

// Why a sensor failed, short, for a list of them: "no reply", "refused the new address".
std::string failure_reason(const sensors::CommissionFailure& failure);

// Why a sensor failed, whole, for its row: "refused the new address (the sensor's address is
// write-protected)", "no reply when checking the new address". CP1252.
std::string failure_outcome(const sensors::CommissionFailure& failure);

// The run in one line: "3 of 4 commissioned; 1 failed: sensor 2 (no reply)", and how many
// were asked for when the run ended before them.
std::string commission_summary(const CommissionRecord& record);

// The report as `fieldprobe commission --report` writes it (UTF-8, the header and one row a
// sensor), so that a file from either reads alike.
std::string commission_csv(const CommissionRecord& record);

}  // namespace app
