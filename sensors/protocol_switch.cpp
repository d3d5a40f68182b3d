#include "sensors/protocol_switch.h"

#include <cstdint>
#include <vector>

#include "modbus/frame.h"
#include "platform/serial/serial.h"

namespace sensors {
namespace {

constexpr char kKeyword[] = "RAVO";

std::vector<uint8_t> keyword_request(unsigned address) {
    const uint16_t values[] = {
        static_cast<uint16_t>((kKeyword[0] << 8) | kKeyword[1]),
        static_cast<uint16_t>((kKeyword[2] << 8) | kKeyword[3]),
    };
    return modbus::build_write_multiple_request(static_cast<uint8_t>(address), kKeywordRegister,
                                                values);
}

ravo::Result ravo_exchange(const modbus::LineSettings& line, double timeout, const char* text) {
    return ravo::exchange({.port = line.port, .timeout = timeout}, text);
}

// Waits between two steps; false when the wait was cut short by the caller.
bool step_wait(std::stop_token stop) {
    return !stop.stop_requested() && serial::sleep_for(kStepWait) != kSerialCancelled &&
           !stop.stop_requested();
}

// The Ravo link refused the port: a Modbus TCP gateway, through which neither switch can
// reach the sensor (each needs a Ravo exchange). Nothing further is sent.
bool behind_modbus_gateway(const ravo::Result& r) {
    return r.outcome == ravo::Outcome::kCannotOpen && r.open_error == kSerialModbusOnly;
}

SwitchOutcome outcome_of_failed_send(modbus::Outcome outcome) {
    switch (outcome) {
        case modbus::Outcome::kCannotOpen:
            return SwitchOutcome::kCannotOpen;
        case modbus::Outcome::kCancelled:
            return SwitchOutcome::kCancelled;
        default:
            return SwitchOutcome::kWriteFailed;
    }
}

}  // namespace

SwitchResult switch_to_modbus(const modbus::LineSettings& line, std::optional<unsigned> address,
                              SwitchObserver* observer, std::stop_token stop) {
    SwitchResult r;
    if (stop.stop_requested()) {
        r.outcome = SwitchOutcome::kCancelled;
        return r;
    }
    r.ravo = ravo_exchange(line, kProbeTimeout, kSwitchToModbusCommand);
    if (r.ravo.outcome == ravo::Outcome::kCancelled || stop.stop_requested()) {
        r.outcome = SwitchOutcome::kCancelled;
        return r;
    }
    if (behind_modbus_gateway(r.ravo)) {
        r.outcome = SwitchOutcome::kCannotOpen;
        return r;
    }
    if (observer != nullptr) {
        observer->ravo_answered(r.ravo);
    }
    if (r.ravo.ok() && r.ravo.text == kModbusConfirmation) {
        r.outcome = SwitchOutcome::kSwitched;
        return r;
    }
    // The Ravo command needs no address, the check does: without one nothing is sent, since a
    // read from an address never given could be answered by another sensor on the bus.
    if (!address) {
        r.outcome = SwitchOutcome::kNoAddress;
        return r;
    }
    r.check = modbus::read_register(line, *address, kCheckRegister, observer);
    switch (r.check->outcome) {
        case modbus::Outcome::kCannotOpen:
        case modbus::Outcome::kWriteFailed:
        case modbus::Outcome::kCancelled:
            r.outcome = outcome_of_failed_send(r.check->outcome);
            break;
        default:
            r.outcome =
                r.check->accepted() ? SwitchOutcome::kAlreadyThere : SwitchOutcome::kNotConfirmed;
            break;
    }
    return r;
}

SwitchResult switch_to_ravo(const modbus::LineSettings& line, std::optional<unsigned> address,
                            SwitchObserver* observer, std::stop_token stop) {
    SwitchResult r;
    if (stop.stop_requested()) {
        r.outcome = SwitchOutcome::kCancelled;
        return r;
    }
    r.ravo = ravo_exchange(line, kProbeTimeout, ravo::kFirmwareVersionCommand);
    if (r.ravo.outcome == ravo::Outcome::kCancelled) {
        r.outcome = SwitchOutcome::kCancelled;
        return r;
    }
    if (behind_modbus_gateway(r.ravo)) {
        r.outcome = SwitchOutcome::kCannotOpen;
        return r;
    }
    if (r.ravo.ok()) {
        r.outcome = SwitchOutcome::kAlreadyThere;
        return r;
    }
    // The probe needs no address, the keyword does: sent to an address never given, it could
    // switch another sensor on the bus. The probe has closed the port already.
    if (!address) {
        r.outcome = SwitchOutcome::kNoAddress;
        return r;
    }
    if (!step_wait(stop)) {
        r.outcome = SwitchOutcome::kCancelled;
        return r;
    }
    // The port stays open after the last byte; the second probe reopens it with the Ravo
    // settings and drops the sensor's unread Modbus reply to the keyword on the way.
    modbus::LineSettings keyword_line = line;
    keyword_line.parity = modbus::Parity::kEven;
    r.keyword = modbus::send_request(keyword_line, keyword_request(*address));
    if (observer != nullptr) {
        observer->keyword_sent(*r.keyword);
    }
    if (r.keyword->outcome != modbus::Outcome::kOk) {
        r.outcome = outcome_of_failed_send(r.keyword->outcome);
        return r;
    }
    if (!step_wait(stop)) {
        CloseCom(line.port);
        r.outcome = SwitchOutcome::kCancelled;
        return r;
    }
    if (observer != nullptr) {
        observer->probing_again();
    }
    r.ravo = ravo_exchange(line, line.timeout, ravo::kFirmwareVersionCommand);
    if (r.ravo.outcome == ravo::Outcome::kCancelled) {
        r.outcome = SwitchOutcome::kCancelled;
    } else {
        r.outcome = r.ravo.ok() ? SwitchOutcome::kSwitched : SwitchOutcome::kNotConfirmed;
    }
    // The second probe's receiver has closed the port, unless its open failed: then the port
    // is still open from the keyword.
    CloseCom(line.port);
    return r;
}

}  // namespace sensors
