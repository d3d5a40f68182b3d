/*
 * Turns the results of a commissioning run into rows and words them for people and for the CSV
 * file. commissioned_row and failed_row make the rows, and commission_summary and commission_csv
 * walk them in order. The failure texts build on each other: failure_reason gives the short cause
 * and failure_outcome adds the step, or the ground on which the sensor refused. Nothing is kept
 * between calls.
 */
#include "app/commission_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "modbus/master.h"
#include "platform/text/cp1252.h"

namespace app {
namespace {

// The exception code is looked at only when the outcome is an exception; with another outcome its
// value does not matter.
bool is_exception(const sensors::CommissionFailure& f, std::initializer_list<int> codes) {
    return f.outcome == modbus::Outcome::kException &&
           std::find(codes.begin(), codes.end(), f.exception_code) != codes.end();
}

// A sensor answers the write of its address register with 02, 03 or 04 when it will not take
// the address: the register is not writable on it, the value is not one it takes, or the
// register is write-protected. Nothing is wrong with the line then; the sensor says no.
bool refused_address(const sensors::CommissionFailure& f) {
    // The step decides as well as the code: 02 on the address write is a refusal, while 02 on
    // reading a quantity stays "illegal data address".
    return f.step == sensors::CommissionStep::kProgramAddress && is_exception(f, {2, 3, 4});
}

// Called only after refused_address has said yes, so the default branch stands for code 04.
std::string refusal_why(std::uint8_t code) {
    switch (code) {
        case 2:
            return "the sensor has no writable address register";
        case 3:
            return "the sensor does not take this address";
        default:
            return "the sensor's address is write-protected";
    }
}

// What the sensor was doing, as in "no reply when checking the new address".
std::string step_words(const sensors::CommissionFailure& f) {
    switch (f.step) {
        case sensors::CommissionStep::kProgramAddress:
            return "writing the new address";
        case sensors::CommissionStep::kCheckNewAddress:
            return "checking the new address";
        case sensors::CommissionStep::kLeaveFactoryAddress:
            return "checking it left the factory address";
        case sensors::CommissionStep::kReadQuantity:
            return std::string("reading ") + (f.quantity != nullptr ? f.quantity->name : "");
    }
    // A step without words of its own above falls back on the engine's text.
    return sensors::step_text(f);
}

}  // namespace

int CommissionRecord::commissioned() const {
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const CommissionRow& r) { return r.ok(); }));
}

CommissionRow commissioned_row(const sensors::CommissionedSensor& sensor,
                               std::chrono::system_clock::time_point time) {
    // The fields follow the order of CommissionRow. The empty braces at the end leave `failure`
    // without a value, which is what makes ok() true.
    return {sensor.number, time, sensor.address, sensor.values, {}};
}

CommissionRow failed_row(const sensors::CommissionFailure& failure,
                         std::chrono::system_clock::time_point time) {
    // The row takes its own copy of the failure; having one makes ok() false, and the values stay
    // empty.
    return {failure.number, time, failure.programmed, {}, failure};
}

std::string exception_words(std::uint8_t code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "device failure";
        case 6:
            return "device busy";
        default:
            // Two hex digits, as in "exception 0A" for code 10.
            return fmt::format("exception {:02X}", code);
    }
}

std::string failure_reason(const sensors::CommissionFailure& failure) {
    // This has to come before the switch: a refusal is also an exception and would otherwise read
    // "illegal data address" or the like.
    if (refused_address(failure)) {
        return "refused the new address";
    }
    switch (failure.outcome) {
        case modbus::Outcome::kOk:
            // Every exchange went well, yet the sensor still answers where it came from.
            return "still answers at the factory address";
        case modbus::Outcome::kException:
            return exception_words(failure.exception_code);
        default:
            return modbus::to_string(failure.outcome);
    }
}

std::string failure_outcome(const sensors::CommissionFailure& failure) {
    if (refused_address(failure)) {
        return failure_reason(failure) + " (" + refusal_why(failure.exception_code) + ")";
    }
    // Reads as "still answers at the factory address after taking the new one". Other failures
    // name the step, as in "device busy when writing the new address".
    if (failure.outcome == modbus::Outcome::kOk) {
        return failure_reason(failure) + " after taking the new one";
    }
    return failure_reason(failure) + " when " + step_words(failure);
}

std::string commission_summary(const CommissionRecord& record) {
    std::string summary = std::to_string(record.commissioned()) + " of " +
                          std::to_string(record.rows.size()) + " commissioned";
    std::string failed;
    int failures = 0;
    for (const CommissionRow& row : record.rows) {
        if (!row.ok()) {
            // `failures` is 0 only at the first failed row, so the comma stands between entries
            // and not before the first. row.failure has a value here because ok() was false.
            failed += (failures++ == 0 ? "" : ", ") +
                      fmt::format("sensor {} ({})", row.number, failure_reason(*row.failure));
        }
    }
    if (failures > 0) {
        summary += "; " + std::to_string(failures) + " failed: " + failed;
    }
    // Measured against the sensors commissioned, not the rows, since a failed sensor has a row
    // too. With 12 asked for and 3 rows, one of them failed, the line starts "2 of 3 commissioned"
    // and ends "; 12 asked for".
    if (record.commissioned() < record.count) {
        summary += "; " + std::to_string(record.count) + " asked for";
    }
    return summary;
}

std::string commission_csv(const CommissionRecord& record) {
    // record.type must be set even for a run without rows, because the header is made from it.
    std::string csv = sensors::report_header(*record.type);
    for (const CommissionRow& row : record.rows) {
        // The failure text is CP1252 and the report UTF-8, so it is converted; "ok" is the same in
        // both.
        const std::string outcome =
            row.ok() ? "ok"
                     : "failed: " + text::cp1252_to_utf8(sensors::failure_text(*row.failure));
        csv += sensors::report_row(sensors::report_time(row.time), record.port, *record.type,
                                   row.address, row.values, outcome);
    }
    return csv;
}

}  // namespace app
