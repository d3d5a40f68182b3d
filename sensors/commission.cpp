#include "sensors/commission.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/serial/serial.h"
#include "platform/text/cp1252.h"
#include "sensors/utc_time.h"

namespace sensors {
namespace {

using Clock = std::chrono::steady_clock;

// The register every sensor type holds: a read of it tells whether anyone answers.
constexpr unsigned kPresenceRegister = 0;
constexpr unsigned kAddressRegister = 4;
constexpr int kMaxAddress = 247;
// Sleeps in slices this long, so a stop is noticed at once.
constexpr double kStopCheckSeconds = 0.05;
constexpr const char* kStillAtFactoryStep =
    "check it left the factory address (it still answers there)";

bool answered(const modbus::Result& r) {
    // Any whole reply means someone is at that address, an exception or a bad CRC too: only
    // silence means the address is free.
    return r.reply_complete();
}

class Commissioner {
  public:
    Commissioner(const CommissionSettings& s, CommissionEvents& events, std::stop_token stop)
        : s_(s), events_(events), stop_(std::move(stop)) {}

    CommissionSummary run() {
        int next = s_.first;
        while (summary_.commissioned < s_.count && !stopped()) {
            const int number = summary_.commissioned + 1;
            events_.waiting_for_sensor(number, s_.count);
            if (!wait_for_factory_address(true)) {
                break;
            }
            next = free_address(next);
            if (stopped()) {
                break;
            }
            if (next > kMaxAddress) {
                summary_.error = "no free address left on the line";
                break;
            }
            if (!commission_one(number, next)) {
                if (cancelled_) {
                    break;
                }
                ++summary_.failures;
                events_.waiting_for_removal(number);
                if (!wait_for_factory_address(false)) {
                    break;
                }
                continue;
            }
            ++summary_.commissioned;
            ++next;
        }
        CloseCom(s_.port);
        summary_.stopped = summary_.commissioned < s_.count && stopped();
        return summary_;
    }

  private:
    bool stopped() const { return stop_.stop_requested() || cancelled_ || !summary_.error.empty(); }

    // The wait hook goes on cancelling until its owner is done, so every later exchange would
    // be cancelled at once too: a cancel ends the run as a stop does.
    void note_cancel(const modbus::Result& r) {
        cancelled_ = cancelled_ || r.outcome == modbus::Outcome::kCancelled;
    }

    modbus::LineSettings line(bool presence) const {
        return {.port = s_.port,
                .parity = s_.parity,
                .timeout = s_.timeout,
                .reply_window = presence ? s_.presence_window : 0,
                .keep_open = true};
    }

    // A port that does not open ends the run: nothing else on it can work.
    bool usable(const modbus::Result& r) {
        if (r.outcome == modbus::Outcome::kCannotOpen) {
            summary_.error = "cannot open COM" + std::to_string(s_.port) +
                             (r.open_reason.empty() ? "" : ": " + r.open_reason);
            return false;
        }
        return true;
    }

    bool someone_at(int address) {
        const modbus::Result r =
            modbus::read_register(line(true), static_cast<unsigned>(address), kPresenceRegister);
        usable(r);
        note_cancel(r);
        return answered(r);
    }

    void pause(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (!stopped() && Clock::now() < until) {
            // The serial layer's sleep, so that a window's hook is served while it lasts.
            if (serial::sleep_for(kStopCheckSeconds) == kSerialCancelled) {
                cancelled_ = true;
            }
        }
    }

    // Polls the factory address until someone answers there (`present`) or no one does.
    bool wait_for_factory_address(bool present) {
        while (!stopped()) {
            const auto asked = Clock::now();
            if (someone_at(s_.factory) == present) {
                return true;
            }
            pause(s_.poll_interval - std::chrono::duration<double>(Clock::now() - asked).count());
        }
        return false;
    }

    // The first address from `from` on that nobody answers (the factory address is never
    // given: the next new sensor arrives there).
    int free_address(int from) {
        int address = from;
        while (address <= kMaxAddress && !stopped()) {
            if (address != s_.factory && !someone_at(address)) {
                return address;
            }
            if (address != s_.factory) {
                events_.address_taken(address);
            }
            ++address;
        }
        return kMaxAddress + 1;
    }

    // A step cut short by a cancel is no failure of the sensor: the run ends without a word
    // on it.
    bool fail(int number, int address, const std::string& step, const modbus::Result& r) {
        note_cancel(r);
        if (!cancelled_) {
            events_.failed({number, address, step, r.outcome, r.exception_code});
        }
        return false;
    }

    bool commission_one(int number, int address) {
        events_.programming(number, address);
        const modbus::Result programmed =
            modbus::write_register(line(false), static_cast<unsigned>(s_.factory), kAddressRegister,
                                   static_cast<unsigned>(address));
        if (!usable(programmed) || !programmed.accepted()) {
            return fail(number, address, "program address", programmed);
        }
        const modbus::Result moved =
            modbus::read_register(line(false), static_cast<unsigned>(address), kPresenceRegister);
        if (!usable(moved) || !moved.ok()) {
            return fail(number, address, "check new address", moved);
        }
        if (someone_at(s_.factory)) {
            modbus::Result still_there;
            still_there.outcome = modbus::Outcome::kOk;
            return fail(number, address, kStillAtFactoryStep, still_there);
        }
        CommissionedSensor sensor{number, address, {}};
        for (const Quantity& q : s_.type->quantities) {
            const modbus::Result r =
                modbus::read_register(line(false), static_cast<unsigned>(address), q.reg);
            if (!usable(r) || !r.ok() || r.values.empty()) {
                return fail(number, address, std::string("read ") + q.name, r);
            }
            sensor.values.push_back({&q, r.values.front()});
        }
        events_.commissioned(sensor);
        return true;
    }

    const CommissionSettings& s_;
    CommissionEvents& events_;
    std::stop_token stop_;
    CommissionSummary summary_;
    bool cancelled_ = false;
};

}  // namespace

CommissionSummary commission(const CommissionSettings& settings, CommissionEvents& events,
                             std::stop_token stop) {
    return Commissioner(settings, events, std::move(stop)).run();
}

std::string value_with_unit(const QuantityValue& value) {
    const std::string text = format_value(*value.quantity, value.raw);
    return *value.quantity->unit == '\0' ? text : text + " " + value.quantity->unit;
}

std::string failure_text(const CommissionFailure& failure) {
    std::string why = failure.step;
    if (failure.outcome != modbus::Outcome::kOk) {
        why += std::string(": ") + modbus::to_string(failure.outcome);
    }
    if (failure.outcome == modbus::Outcome::kException) {
        why += fmt::format(" {:02X}", failure.exception_code);
    }
    return why;
}

std::string report_header(const SensorType& type) {
    // The rows' times are UTC, and the column says so: a report is read far from where and
    // when it was made.
    std::string header = "time (UTC),port,type,address";
    for (const Quantity& q : type.quantities) {
        header += std::string(",") + q.name;
        if (*q.unit != '\0') {
            header += " (" + text::cp1252_to_utf8(q.unit) + ")";
        }
    }
    return header + ",outcome\n";
}

std::string report_time(std::chrono::system_clock::time_point time) {
    return utc_time_text(time, UtcPrecision::kSeconds);
}

std::string report_row(const std::string& time, int port, const SensorType& type, int address,
                       const std::vector<QuantityValue>& values, const std::string& outcome) {
    std::string line = time + ",COM" + std::to_string(port) + "," + type.name + "," +
                       (address > 0 ? std::to_string(address) : "");
    for (std::size_t i = 0; i < type.quantities.size(); ++i) {
        line += ",";
        if (i < values.size()) {
            line += format_value(*values[i].quantity, values[i].raw);
        }
    }
    return line + "," + outcome + "\n";
}

}  // namespace sensors
