#include "sensors/commission.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>
#include <utility>

#include "platform/serial/serial.h"
#include "platform/text/cp1252.h"
#include "sensors/late_reply.h"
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
// After a silent presence window the line is listened to this much longer: a sensor that
// begins its reply within it is seen, not taken for a free address (a neighbour given a
// second sensor on its address) nor for an empty factory address (a new sensor never found).
constexpr double kLateReplyListen = 0.25;

// What asking an address found out.
enum class Presence {
    kAnswers,  // a reply, whole or not, within the window or when asked again
    kSilent,   // nothing at all, not even late
    // a reply came after the window, yet not when asked again with the full time-out: someone
    // may be there, so the address is neither free nor a sensor to program
    kUnsure,
};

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
                if (programmed_) {
                    // The failed sensor may sit at `next` now, or come back to it: the next
                    // sensor takes an address after it.
                    ++next;
                }
                if (cancelled_) {
                    break;
                }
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

    Presence ask(int address) {
        const modbus::Result r =
            modbus::read_register(line(true), static_cast<unsigned>(address), kPresenceRegister);
        usable(r);
        note_cancel(r);
        if (answered(r)) {
            return Presence::kAnswers;
        }
        if (r.reply.empty()) {
            if (r.outcome != modbus::Outcome::kNoReply || r.line_error != 0 ||
                !serial::is_open(s_.port) ||
                take_until_quiet(s_.port, kLateReplyListen, s_.timeout).empty()) {
                return Presence::kSilent;
            }
            events_.late_reply(address, s_.presence_window);
        }
        // Bytes came that make no whole reply in the window, or a reply came after it: asked
        // again with the full time-out, which a slow sensor meets.
        const modbus::Result again =
            modbus::read_register(line(false), static_cast<unsigned>(address), kPresenceRegister);
        usable(again);
        note_cancel(again);
        return answered(again) || !again.reply.empty() ? Presence::kAnswers : Presence::kUnsure;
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
            if (ask(s_.factory) == (present ? Presence::kAnswers : Presence::kSilent)) {
                return true;
            }
            pause(s_.poll_interval - std::chrono::duration<double>(Clock::now() - asked).count());
        }
        return false;
    }

    // The first address from `from` on where nobody answers, not even late (the factory
    // address is never given: the next new sensor arrives there).
    int free_address(int from) {
        int address = from;
        while (address <= kMaxAddress && !stopped()) {
            if (address != s_.factory && ask(address) == Presence::kSilent) {
                return address;
            }
            if (address != s_.factory) {
                events_.address_taken(address);
            }
            ++address;
        }
        return kMaxAddress + 1;
    }

    // A step cut short by a cancel is no failure of the sensor, and the run ends without a
    // word on it, unless its address was written already: the sensor may have moved, and the
    // report must say where it may be.
    bool fail(int number, int address, CommissionStep step, const modbus::Result& r,
              const Quantity* quantity = nullptr) {
        note_cancel(r);
        if (!cancelled_ || programmed_) {
            ++summary_.failures;
            events_.failed({.number = number,
                            .address = address,
                            .step = step,
                            .quantity = quantity,
                            .outcome = r.outcome,
                            .exception_code = r.exception_code,
                            .programmed = programmed_ ? address : 0});
        }
        return false;
    }

    // Notes that the whole write request has left the line: from then on the sensor may
    // answer at the new address, whatever the reply says or fails to say.
    class SentTrace : public modbus::Trace {
      public:
        void request_sent(std::span<const uint8_t> /*request*/) override { sent = true; }
        bool sent = false;
    };

    bool commission_one(int number, int address) {
        programmed_ = false;
        events_.programming(number, address);
        SentTrace trace;
        const modbus::Result programmed =
            modbus::write_register(line(false), static_cast<unsigned>(s_.factory), kAddressRegister,
                                   static_cast<unsigned>(address), &trace);
        // An exception is the sensor saying no: it keeps the address it has.
        programmed_ = trace.sent && programmed.outcome != modbus::Outcome::kException;
        if (!usable(programmed) || !programmed.accepted()) {
            return fail(number, address, CommissionStep::kProgramAddress, programmed);
        }
        const modbus::Result moved =
            modbus::read_register(line(false), static_cast<unsigned>(address), kPresenceRegister);
        if (!usable(moved) || !moved.ok()) {
            return fail(number, address, CommissionStep::kCheckNewAddress, moved);
        }
        if (ask(s_.factory) != Presence::kSilent) {
            modbus::Result still_there;
            still_there.outcome = modbus::Outcome::kOk;
            return fail(number, address, CommissionStep::kLeaveFactoryAddress, still_there);
        }
        CommissionedSensor sensor{number, address, {}};
        for (const Quantity& q : s_.type->quantities) {
            const modbus::Result r =
                modbus::read_register(line(false), static_cast<unsigned>(address), q.reg);
            if (!usable(r) || !r.ok() || r.values.empty()) {
                return fail(number, address, CommissionStep::kReadQuantity, r, &q);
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
    bool programmed_ = false;  // the sensor being commissioned may have taken its address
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

std::string step_text(const CommissionFailure& failure) {
    switch (failure.step) {
        case CommissionStep::kProgramAddress:
            return "program address";
        case CommissionStep::kCheckNewAddress:
            return "check new address";
        case CommissionStep::kLeaveFactoryAddress:
            return "check it left the factory address (it still answers there)";
        case CommissionStep::kReadQuantity:
            return std::string("read ") +
                   (failure.quantity != nullptr ? failure.quantity->name : "");
    }
    return "";
}

std::string failure_text(const CommissionFailure& failure) {
    std::string why = step_text(failure);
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
