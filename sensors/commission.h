#pragma once
// Commissioning a bus: new sensors leave the factory at one Modbus address, so they are
// connected one after another, each is moved to the next free address, checked there, and
// read once for the record. Free of any window: the command line and the window drive it and
// learn of each step through CommissionEvents.
//
//   sensors::CommissionSettings s{.port = 1, .type = sensors::find_type("KV42"), .first = 10,
//                                 .count = 3};
//   const sensors::CommissionSummary done = sensors::commission(s, events, stop_token);

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "modbus/master.h"
#include "sensors/catalogue.h"

namespace sensors {

struct CommissionSettings {
    int port = 0;
    modbus::Parity parity = modbus::Parity::kEven;
    double timeout = 2.0;  // seconds per byte for the exchanges that must succeed
    const SensorType* type = nullptr;
    int first = 1;    // the first address to give
    int count = 1;    // sensors to commission
    int factory = 1;  // where a new sensor answers
    // How often the factory address is asked while no sensor is connected: about twice a
    // second, quick to notice a sensor and no flood on the line.
    double poll_interval = 0.5;
    // Asking whether an address is taken waits this long for the first byte: an answer comes
    // within milliseconds, and 29 ms is what a 9600 baud controller budgets for silence. A
    // reply that begins later is still seen (the line is listened to a while longer after a
    // silent window), and the address is then asked again with the full time-out, at a cost
    // of that while on every silent answer.
    double presence_window = 0.05;
};

// What a sensor was doing when it failed.
enum class CommissionStep {
    kProgramAddress,       // writing its new address at the factory address
    kCheckNewAddress,      // asking it at its new address
    kLeaveFactoryAddress,  // making sure it no longer answers at the factory address
    kReadQuantity,         // reading a quantity for the record
};

struct QuantityValue {
    const Quantity* quantity = nullptr;
    unsigned raw = 0;
};

// One sensor moved to its address, checked and read.
struct CommissionedSensor {
    int number = 0;  // 1 for the first sensor commissioned
    int address = 0;
    std::vector<QuantityValue> values;  // every quantity of the type, in panel order
};

// A sensor that failed a step: it is not counted.
struct CommissionFailure {
    int number = 0;   // the number it would have had
    int address = 0;  // the address it was to get
    CommissionStep step = CommissionStep::kProgramAddress;
    const Quantity* quantity = nullptr;  // kReadQuantity: the one that could not be read
    modbus::Outcome outcome = modbus::Outcome::kNoReply;
    uint8_t exception_code = 0;  // when the outcome is an exception
    // The address it may answer at now: `address` once the write of it has left the line and
    // the sensor did not refuse it, whatever went wrong after (an echo lost, a sensor pulled
    // a moment later); 0 when it cannot have moved. No later sensor is given this address.
    int programmed = 0;
};

class CommissionEvents {
  public:
    virtual ~CommissionEvents() = default;
    // Waiting for a sensor at the factory address (told once per sensor).
    virtual void waiting_for_sensor(int /*number*/, int /*count*/) {}
    // An address already answers on the line and is passed over.
    virtual void address_taken(int /*address*/) {}
    // Someone at `address` answered after the presence window: it is asked again with the
    // full time-out before anything is concluded from it.
    virtual void late_reply(int /*address*/, double /*window_seconds*/) {}
    virtual void programming(int /*number*/, int /*address*/) {}
    virtual void commissioned(const CommissionedSensor& /*sensor*/) {}
    virtual void failed(const CommissionFailure& /*failure*/) {}
    // A failed sensor still answers at the factory address: it must be taken away first.
    virtual void waiting_for_removal(int /*number*/) {}
};

struct CommissionSummary {
    int commissioned = 0;
    int failures = 0;
    bool stopped = false;  // ended by a stop before `count` sensors were done
    std::string error;     // why it could not go on (port, no free address), or empty
};

// Runs until `count` sensors are commissioned, a stop is requested, or it cannot go on; the
// port is closed at the end. A stop is seen between exchanges and within a twentieth of a
// second in a pause. With the serial layer's wait hook set (the window, the command line),
// every wait serves the hook, and an exchange or a pause the hook cancels ends the run as a
// stop does.
CommissionSummary commission(const CommissionSettings& settings, CommissionEvents& events,
                             std::stop_token stop = {});

// The value of a quantity with its unit, CP1252 ("21.00 \xB0C").
std::string value_with_unit(const QuantityValue& value);

// The step as the report names it: "program address", "read temperature".
std::string step_text(const CommissionFailure& failure);
// What failed and how: "program address: exception 04", "check new address: no reply".
std::string failure_text(const CommissionFailure& failure);

// The report, one CSV row a sensor, in UTF-8: what the command line's --report appends and
// the window's "Save report" writes, so that a file from either reads alike.
//
//   time,port,type,address,temperature (\xC2\xB0C),vwc (%),permittivity,counts (counts),outcome
//   2026-03-14T09:26:53Z,COM3,KV42,15,21.00,29.93,16.17,1888,ok
//   2026-03-14T09:27:41Z,COM3,KV42,,,,,,failed: program address: exception 04
//   2026-03-14T09:28:30Z,COM3,KV42,16,,,,,failed: check new address: no reply
std::string report_header(const SensorType& type);
// UTC to the second ("2026-03-14T09:26:53Z"): a row is written once a sensor is done, seconds
// apart from the next.
std::string report_time(std::chrono::system_clock::time_point time);
// No values for a sensor that failed, and `address` 0 unless it may have moved (its
// programmed address); each line ends in a line break.
std::string report_row(const std::string& time, int port, const SensorType& type, int address,
                       const std::vector<QuantityValue>& values, const std::string& outcome);

}  // namespace sensors
