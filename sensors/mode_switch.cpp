#include "sensors/mode_switch.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/session.h"
#include "modbus/frame.h"
#include "modbus/master.h"
#include "platform/serial/serial.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "ravo/link.h"
#include "sensors/main_fields.h"
#include "sensors/narration.h"

namespace {

constexpr const char* kSwitchToModbusCommand = "SwitchToModbus!";
constexpr const char* kModbusConfirmation = "Modbus on";

constexpr const char* kToModbusHeading = "Switch from Ravo to Modbus communication protocol...\n\n";
constexpr const char* kSwitchToModbusTrace = "PC     --> Sensor: SwitchToModbus!\n";
constexpr const char* kRavoReplyTrace = "Sensor     --> PC: ";
constexpr const char* kNoRavoResponseText = "no response from sensor\n\n";
constexpr const char* kModbusCheckHeading =
    "Test if sensor is already in Modbus mode by reading Modbus address:\n\n";
constexpr const char* kModbusCheckFailedText = "Error: no response from sensor!";

constexpr const char* kToRavoHeading = "Switch from Modbus to Ravo communication protocol...\n\n";
constexpr const char* kKeywordRequestTrace = "PC     --> Sensor:";
constexpr const char* kKeywordByteFormat = " %02X";
constexpr const char* kKeywordOpenFailedText = "Error: Cannot open specified ComPort!\n";
constexpr const char* kKeywordWriteFailedText =
    "Error during sending command! Please check Comport!\n";
constexpr const char* kKeywordTraceEnd = "\n";
constexpr const char* kRavoCheckHeading =
    "\nTest Ravo-Communication by reading firmware version of sensor:\n";
constexpr const char* kFirmwareVersionTrace = "PC     --> Sensor: GetFirmwareVersion!\n";
constexpr const char* kRavoSwitchFailedText =
    "No response from Sensor\n\n--> Switching to Ravo-Mode failed!\n";

// A sensor in Ravo mode answers at once; the short time-out keeps a probe of a sensor that
// speaks Modbus (and so stays silent) from holding the line.
constexpr double kProbeTimeout = 0.1;  // seconds
// The window shows the heading before the line goes busy.
constexpr double kHeadingWait = 0.2;  // seconds
// The sensor needs a moment between the failed probe, the keyword and the second probe.
constexpr double kStepWait = 0.1;  // seconds

// The Modbus check reads the register that holds the sensor's address.
constexpr unsigned kCheckRegister = 6;

// The keyword goes into registers 5 and 6, two characters each, in text order.
constexpr uint16_t kKeywordRegister = 5;
constexpr char kKeyword[] = "RAVO";

std::vector<uint8_t> keyword_request(int address) {
    const uint16_t values[] = {
        static_cast<uint16_t>((kKeyword[0] << 8) | kKeyword[1]),
        static_cast<uint16_t>((kKeyword[2] << 8) | kKeyword[3]),
    };
    return modbus::build_write_multiple_request(static_cast<uint8_t>(address), kKeywordRegister,
                                                values);
}

// One Ravo exchange with the short probe time-out; the session's time-out is back at the
// value it had before, whatever the exchange gave.
ravo::Result probe(app::Session& session, int port, const char* command) {
    const app::ScopedTimeout short_wait(session, kProbeTimeout);
    return narrate_ravo(session, port, command);
}

// Writes the keyword request, echoing each byte that went out. The port stays open on success;
// the second probe reopens it with the Ravo settings. Even parity whatever the parity switch
// says: that is how a sensor in Modbus mode listens for the keyword.
SwitchResult write_keyword_request(app::Session& session, int port, int address,
                                   std::string& open_reason) {
    session.message_box_append(kKeywordRequestTrace);
    const modbus::SendResult sent = modbus::send_request(
        {.port = port, .parity = modbus::Parity::kEven, .timeout = session.com_timeout},
        keyword_request(address));
    if (sent.outcome == modbus::Outcome::kCannotOpen) {
        session.last_status = sent.open_error;
        open_reason = sent.open_reason;
        session.message_box_replace(kKeywordOpenFailedText);
        return SwitchResult::kCannotOpen;
    }
    for (std::size_t i = 0; i < sent.written; ++i) {
        std::snprintf(session.text_buffer.data(), session.text_buffer.size(), kKeywordByteFormat,
                      sent.request[i]);
        session.message_box_append(session.text_buffer.data());
    }
    if (sent.outcome == modbus::Outcome::kCancelled) {
        session.last_status = kModbusCancelled;
        return SwitchResult::kCancelled;
    }
    if (sent.outcome == modbus::Outcome::kWriteFailed) {
        session.last_status = kModbusWriteFailed;
        session.message_box_append(kKeywordWriteFailedText);
        return SwitchResult::kWriteFailed;
    }
    session.message_box_append(kKeywordTraceEnd);
    return SwitchResult::kSwitched;
}

}  // namespace

SwitchOutcome switch_to_modbus(app::Session& session) {
    SwitchOutcome out;
    session.message_box_replace(kToModbusHeading);
    const FieldNumber port = parse_comport_field(session);
    if (!port.value) {
        session.message_box_append(port.error);
        return out;
    }
    const FieldNumber address = parse_modbus_address_field(session);
    session.message_box_append(kSwitchToModbusTrace);
    session.message_box_append(kRavoReplyTrace);
    const ravo::Result answer = probe(session, *port.value, kSwitchToModbusCommand);
    out.open_reason = answer.open_reason;
    if (answer.outcome == ravo::Outcome::kCancelled) {
        out.result = SwitchResult::kCancelled;
        return out;
    }
    if (!answer.ok()) {
        session.message_box_append(kNoRavoResponseText);
    } else if (answer.text == kModbusConfirmation) {
        out.reply = answer.text;
        session.message_box_append(session.reply_buffer.data());
        session.message_box_append(kSwitchedToModbusText);
        session.protocol_mode = app::ProtocolMode::kModbus;
        out.result = SwitchResult::kSwitched;
        return out;
    }
    session.message_box_append(kModbusCheckHeading);
    // The Ravo command needs no address, the check does: without one nothing is sent, since a
    // read from an address never typed could be answered by another sensor on the bus.
    if (!address.value) {
        session.message_box_append(address.error);
        return out;
    }
    const modbus::Result check = narrate_modbus(
        session, *port.value, [&](const modbus::LineSettings& line, modbus::Trace* trace) {
            return modbus::read_register(line, static_cast<unsigned>(*address.value),
                                         kCheckRegister, trace);
        });
    switch (check.outcome) {
        case modbus::Outcome::kCannotOpen:
            out.result = SwitchResult::kCannotOpen;
            out.open_reason = check.open_reason;
            break;
        case modbus::Outcome::kWriteFailed:
            out.result = SwitchResult::kWriteFailed;
            break;
        case modbus::Outcome::kCancelled:
            out.result = SwitchResult::kCancelled;
            break;
        default:
            session.message_box_append(check.accepted() ? kAlreadyModbusText
                                                        : kModbusCheckFailedText);
            out.result =
                check.accepted() ? SwitchResult::kAlreadyThere : SwitchResult::kNotConfirmed;
            break;
    }
    return out;
}

SwitchOutcome switch_to_ravo(app::Session& session) {
    SwitchOutcome out;
    session.message_box_replace(kToRavoHeading);
    ProcessDrawEvents();
    if (serial::sleep_for(kHeadingWait) == kSerialCancelled) {
        out.result = SwitchResult::kCancelled;
        return out;
    }
    const FieldNumber port = parse_comport_field(session);
    if (!port.value) {
        session.message_box_append(port.error);
        return out;
    }
    const FieldNumber address = parse_modbus_address_field(session);
    session.reply_buffer.fill('\0');
    const ravo::Result first = probe(session, *port.value, ravo::kFirmwareVersionCommand);
    out.open_reason = first.open_reason;
    if (first.outcome == ravo::Outcome::kCancelled) {
        out.result = SwitchResult::kCancelled;
        return out;
    }
    if (first.ok()) {
        out.reply = first.text;
        session.message_box_append(kAlreadyRavoText);
        out.result = SwitchResult::kAlreadyThere;
        return out;
    }
    // The probe needs no address, the keyword does: without one nothing is written, since the
    // keyword sent to an address never typed could switch another sensor on the bus. The probe
    // has closed the port already.
    if (!address.value) {
        session.message_box_append(address.error);
        return out;
    }
    if (serial::sleep_for(kStepWait) == kSerialCancelled) {
        out.result = SwitchResult::kCancelled;
        return out;
    }
    out.result = write_keyword_request(session, *port.value, *address.value, out.open_reason);
    if (out.result == SwitchResult::kCancelled) {
        return out;
    }
    if (out.result == SwitchResult::kCannotOpen) {
        out.callback_result = kSwitchCannotOpen;
        return out;
    }
    if (out.result == SwitchResult::kWriteFailed) {
        out.callback_result = kSwitchWriteFailed;
        return out;
    }
    session.message_box_append(kRavoCheckHeading);
    if (serial::sleep_for(kStepWait) == kSerialCancelled) {
        CloseCom(*port.value);
        out.result = SwitchResult::kCancelled;
        return out;
    }
    session.message_box_append(kFirmwareVersionTrace);
    session.message_box_append(kRavoReplyTrace);
    // Reopens the port the keyword left open, with the Ravo settings, and drops the sensor's
    // unread Modbus reply to the keyword.
    const ravo::Result second = narrate_ravo(session, *port.value, ravo::kFirmwareVersionCommand);
    if (second.outcome == ravo::Outcome::kCannotOpen) {
        out.open_reason = second.open_reason;
    }
    if (second.outcome == ravo::Outcome::kCancelled) {
        out.result = SwitchResult::kCancelled;
    } else if (!second.ok()) {
        session.message_box_append(kRavoSwitchFailedText);
        out.result = SwitchResult::kNotConfirmed;
    } else {
        out.reply = second.text;
        session.message_box_append(session.reply_buffer.data());
        session.message_box_append(kSwitchedToRavoText);
        out.result = SwitchResult::kSwitched;
    }
    // The second probe's receiver closed the port, unless its open failed: then the port is
    // still open from the keyword.
    CloseCom(*port.value);
    return out;
}

int switch_to_modbus_mode(int /*panel*/, int /*control*/, int event, void* callback_data,
                          int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        app::run_operation(session, "Switch to Modbus",
                           [&] { return switch_to_modbus(session).done(); });
    }
    return 0;
}

int switch_to_ravo_mode(int /*panel*/, int /*control*/, int event, void* callback_data,
                        int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    int result = 0;
    app::run_operation(session, "Switch to Ravo", [&] {
        const SwitchOutcome out = switch_to_ravo(session);
        result = out.callback_result;
        return out.done();
    });
    return result;
}

void register_mode_switch_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("switch_to_modbus_mode", switch_to_modbus_mode);
    registry.add_control("switch_to_ravo_mode", switch_to_ravo_mode);
}
