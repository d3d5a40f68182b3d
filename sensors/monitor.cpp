#include "sensors/monitor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/serial/serial.h"
#include "sensors/late_reply.h"

namespace sensors {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until `deadline` unless a stop request comes first; false when stopped. A condition
// variable rather than a sleep, so that Stop in the window (or Ctrl-C) does not wait out a
// long interval. When a front end set the serial layer's wait hook (the window, which runs the
// monitor on the thread that serves its events) the wait goes through the layer instead: it
// serves the window in slices and ends as soon as the hook says stop.
bool wait_until(Clock::time_point deadline, const std::stop_token& stop) {
    if (serial::wait_hook_set()) {
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        return serial::sleep_for(left) != kSerialCancelled && !stop.stop_requested();
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

// Whether the port itself is gone (rather than the sensor silent or wrong): it did not open,
// or the line failed under the exchange.
bool line_failed(const modbus::Result& result) {
    return result.outcome == modbus::Outcome::kCannotOpen || result.line_error != 0;
}

// Whether the exchange may have left a reply on its way: the sensor did not answer within the
// time-out, or something other than its answer came. A sensor that missed its time-out answers
// all the same, and its reply would meet the next request and pass for the answer to it (the
// same function and one register: the next quantity's, or the next sensor's).
bool may_leave_a_reply(const modbus::Result& result) {
    switch (result.outcome) {
        case modbus::Outcome::kNoReply:
        case modbus::Outcome::kShortReply:
        case modbus::Outcome::kWrongAddress:
        case modbus::Outcome::kBadCrc:
        case modbus::Outcome::kWrongReply:
        case modbus::Outcome::kBadHeader:
            return result.line_error == 0;
        case modbus::Outcome::kOk:
        case modbus::Outcome::kException:
        case modbus::Outcome::kWriteFailed:
        case modbus::Outcome::kCannotOpen:
        case modbus::Outcome::kCancelled:
            return false;
    }
    return false;
}

// The port and whether it is usable, across samples.
class Line {
  public:
    Line(const modbus::LineSettings& settings, MonitorObserver& observer)
        : settings_(settings), observer_(observer) {
        settings_.keep_open = true;
    }
    ~Line() { CloseCom(settings_.port); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // When the next sample may ask the line: at once while it is up, else at the next try.
    Clock::time_point ready_at(Clock::time_point due) const {
        return up_ ? due : std::max(due, retry_at_);
    }

    Reading read(unsigned address, const Quantity& quantity) {
        Reading reading;
        // Lost earlier in this sample: asking again now would only fail as fast, or catch a
        // device halfway back.
        if (!up_ && Clock::now() < retry_at_) {
            return reading;
        }
        drain_late_reply();
        const modbus::Result result = modbus::read_register(settings_, address, quantity.reg);
        reading.outcome = result.outcome;
        if (reading.has_value() && !result.values.empty()) {
            reading.raw = result.values.front();
        }
        if (may_leave_a_reply(result)) {
            drain_owed_ = true;
            gave_up_at_ = Clock::now();
        }
        if (line_failed(result)) {
            // A descriptor on a device that went away stays hung up for good; only a new
            // open reaches the device when it comes back.
            CloseCom(settings_.port);
            retry_at_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(kReopenPause);
            if (up_) {
                up_ = false;
                observer_.line_lost(result);
            }
        } else if (!up_) {
            up_ = true;
            observer_.line_back();
        }
        return reading;
    }

  private:
    // After an exchange that may have left a reply on its way, the line is read until it has
    // been quiet for one time-out (the time a sensor is given to begin its reply) since the
    // exchange gave up, and what came is thrown away. Time that passed since (the interval
    // between samples) counts, unless bytes came meanwhile: the silence then starts after them.
    void drain_late_reply() {
        if (!drain_owed_) {
            return;
        }
        drain_owed_ = false;
        if (!serial::is_open(settings_.port)) {
            return;  // closed and opened anew: nothing of the old exchange is left
        }
        const double since = std::chrono::duration<double>(Clock::now() - gave_up_at_).count();
        const bool came = !take_until_quiet(settings_.port, 0, settings_.timeout).empty();
        const double quiet_still = came ? settings_.timeout : settings_.timeout - since;
        if (quiet_still > 0) {
            (void)take_until_quiet(settings_.port, quiet_still, settings_.timeout);
        }
    }

    modbus::LineSettings settings_;
    MonitorObserver& observer_;
    bool drain_owed_ = false;
    Clock::time_point gave_up_at_;
    // Up until a failure says otherwise, so that a port that never opens is reported too.
    bool up_ = true;
    Clock::time_point retry_at_;
};

}  // namespace

std::vector<MonitorPoint> monitor_points(const MonitorSettings& settings) {
    std::vector<MonitorPoint> points;
    points.reserve(settings.quantities.size() + settings.points.size());
    for (const Quantity* quantity : settings.quantities) {
        points.push_back({settings.address, quantity});
    }
    points.insert(points.end(), settings.points.begin(), settings.points.end());
    return points;
}

bool Sample::any_value() const {
    return std::any_of(readings.begin(), readings.end(),
                       [](const Reading& r) { return r.has_value(); });
}

std::size_t MonitorTally::reads_with(modbus::Outcome outcome) const {
    const auto it = reads.find(outcome);
    return it == reads.end() ? 0 : it->second;
}

std::size_t MonitorTally::good_reads() const {
    std::size_t good = 0;
    for (const auto& [outcome, n] : reads) {
        good += Reading{outcome}.has_value() ? n : 0;
    }
    return good;
}

std::size_t MonitorTally::failed_reads() const {
    std::size_t failed = 0;
    for (const auto& [outcome, n] : reads) {
        failed += Reading{outcome}.has_value() ? 0 : n;
    }
    return failed;
}

double MonitorTally::rate() const {
    return samples < 2 || span.count() <= 0 ? 0.0 : static_cast<double>(samples - 1) / span.count();
}

MonitorTally run_monitor(const MonitorSettings& settings, MonitorObserver& observer,
                         std::stop_token stop) {
    MonitorTally tally;
    const std::vector<MonitorPoint> points = monitor_points(settings);
    Line line(settings.line, observer);
    const Clock::time_point started = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(settings.interval);
    std::optional<Clock::time_point> end;
    if (settings.duration) {
        end = started + std::chrono::duration_cast<Clock::duration>(*settings.duration);
    }
    Clock::time_point due = started;
    Clock::time_point first_start;
    while (!settings.count || tally.samples < *settings.count) {
        const Clock::time_point start_at = line.ready_at(due);
        if ((end && start_at >= *end) || !wait_until(start_at, stop)) {
            break;
        }
        Sample sample;
        sample.time = std::chrono::system_clock::now();
        const Clock::time_point sample_start = Clock::now();
        for (const MonitorPoint& point : points) {
            if (stop.stop_requested()) {
                break;
            }
            const Reading reading = line.read(point.address, *point.quantity);
            // The hook goes on cancelling until its user is done: another exchange would only
            // be cancelled at once too.
            if (reading.outcome == modbus::Outcome::kCancelled) {
                break;
            }
            sample.readings.push_back(reading);
        }
        if (sample.readings.size() != points.size()) {
            break;
        }
        if (tally.samples == 0) {
            first_start = sample_start;
        }
        ++tally.samples;
        tally.span = sample_start - first_start;
        tally.samples_with_value += sample.any_value() ? 1 : 0;
        for (const Reading& r : sample.readings) {
            ++tally.reads[r.outcome];
        }
        observer.sample(sample);
        // On the interval's grid while the samples keep up; from now when one ran late, so
        // that a slow sample or an outage is not followed by a burst of catching up.
        due = std::max(start_at + interval, Clock::now());
    }
    return tally;
}

}  // namespace sensors
