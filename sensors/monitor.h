#pragma once
// The monitor: reads chosen quantities of one sensor, or of several sensors sharing a line,
// again and again at an interval, one function-3 exchange per quantity, on a port it holds open
// for the whole run, and hands each sample to an observer as soon as it is taken. A technician
// watches a probe settle for minutes or hours this way, so the monitor rides out a lost line (a USB
// adapter pulled, the simulator stopped): it closes the port, lets the samples carry failures,
// tries the port again once a second and goes on by itself when the device is back.
//
// It knows no window and keeps no process-wide state of its own. The window runs it as its
// operation on the window's thread: the serial layer's wait hook serves the window in every
// wait, between samples too, and its cancel ends the run. The command line runs it on its main
// thread and stops it through the stop token.
//
//   struct Print : sensors::MonitorObserver {
//       void sample(const sensors::Sample& s) override { ... s.readings[0].raw ... }
//   } print;
//   sensors::MonitorSettings settings{.line = {.port = 1}, .address = 1,
//                                     .quantities = {sensors::find_quantity(*kv42, "vwc")},
//                                     .interval = std::chrono::seconds(10)};
//   const sensors::MonitorTally tally = sensors::run_monitor(settings, print, stop_token);
//
// Several sensors: `.points = {{1, kv42_vwc}, {2, gx4_ec}}` in place of address and quantities.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

#include "modbus/master.h"
#include "sensors/catalogue.h"

namespace sensors {

using Seconds = std::chrono::duration<double>;

// A port that did not open, or failed under an exchange, is tried again after this long: soon
// enough that sampling resumes within a second of the device coming back, rarely enough that
// a missing device costs no CPU.
inline constexpr Seconds kReopenPause{1.0};

// One register a sample reads: a quantity of the sensor at an address.
struct MonitorPoint {
    unsigned address = 1;
    const Quantity* quantity = nullptr;

    friend bool operator==(const MonitorPoint&, const MonitorPoint&) = default;
};

struct MonitorSettings {
    // Port, parity and time-out; the port is held open whatever keep_open says.
    modbus::LineSettings line;
    // One sensor, as the window watches one: its address and quantities.
    unsigned address = 1;
    std::vector<const Quantity*> quantities;
    // Sensors at other addresses on the same line, read after `quantities` in this order. One
    // open line for all of them, rather than a monitor each, since a serial bus carries one
    // exchange at a time anyway.
    std::vector<MonitorPoint> points;
    // From the start of one sample to the start of the next; 0 reads back to back. A sample
    // that takes longer than the interval delays the next one rather than bunching them.
    Seconds interval{1.0};
    std::optional<std::size_t> count;  // end after this many samples
    std::optional<Seconds> duration;   // start no sample after this long
};

// One quantity in a sample: the register, or the outcome of the read that failed. While the
// port is away a quantity is not asked for at all and reads kCannotOpen.
struct Reading {
    modbus::Outcome outcome = modbus::Outcome::kCannotOpen;
    unsigned raw = 0;  // when has_value()

    // Only a reply from the address asked that answers the request. On a line shared by
    // several sensors a reply from another address is another sensor's value (a slow one's
    // late reply, say): in this column it would be a wrong value counted as good.
    [[nodiscard]] bool has_value() const { return outcome == modbus::Outcome::kOk; }
};

struct Sample {
    std::chrono::system_clock::time_point time;  // when its first request went out
    std::vector<Reading> readings;               // one per point of monitor_points(), in order

    [[nodiscard]] bool any_value() const;
};

struct MonitorTally {
    std::size_t samples = 0;
    std::size_t samples_with_value = 0;
    std::map<modbus::Outcome, std::size_t> reads;  // every read, by outcome
    Seconds span{0};                               // from the first sample's start to the last's

    [[nodiscard]] std::size_t reads_with(modbus::Outcome outcome) const;
    [[nodiscard]] std::size_t good_reads() const;
    [[nodiscard]] std::size_t failed_reads() const;
    // Samples per second from the first sample to the last; 0 with fewer than two.
    [[nodiscard]] double rate() const;
};

// What each sample reads, one exchange each, in order: `quantities` at `address`, then
// `points`.
std::vector<MonitorPoint> monitor_points(const MonitorSettings& settings);

// Told of what happens, on the monitor's thread.
class MonitorObserver {
  public:
    virtual ~MonitorObserver() = default;
    virtual void sample(const Sample& sample) = 0;
    // The port did not open (`result` says why) or failed under an exchange: it is closed and
    // tried again once a second. Told once per loss, not at every try.
    virtual void line_lost(const modbus::Result& /*result*/) {}
    // The port opened again after a loss.
    virtual void line_back() {}
};

// Samples until `count` samples, `duration`, or a stop request, then closes the port. A stop
// ends the run between two exchanges: a sample cut short is dropped, not reported, so every
// sample the observer sees has all its quantities. An exchange cancelled by the serial layer's
// wait hook (the window's Cancel) ends the run the same way.
MonitorTally run_monitor(const MonitorSettings& settings, MonitorObserver& observer,
                         std::stop_token stop = {});

}  // namespace sensors
