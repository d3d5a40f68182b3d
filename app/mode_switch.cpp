/*
 * Runs the two protocol switches and writes their transcript into the message box. A callback
 * starts an operation, which reads both fields and calls the narrated switch; that hands the line,
 * the address, a narrator and the operation's stop token to the engine in sensors. The narrator
 * writes while the engine works, and the code after the engine's return tells only what the
 * narrator has not. The engine's outcome then becomes a SwitchOutcome, whose done() is the
 * operation's success.
 */
#include "app/mode_switch.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "app/narration.h"
#include "app/session.h"
#include "platform/serial/serial.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/protocol_switch.h"

namespace {

constexpr const char* kToModbusHeading = "Switch from Ravo to Modbus communication protocol...\n\n";
constexpr const char* kSwitchToModbusTrace = "PC     --> Sensor: SwitchToModbus!\n";
constexpr const char* kRavoReplyTrace = "Sensor     --> PC: ";
constexpr const char* kNoRavoResponseText = "no response from sensor\n\n";
constexpr const char* kModbusCheckHeading =
    "Test if sensor is already in Modbus mode by reading Modbus address:\n\n";
constexpr const char* kModbusCheckFailedText = "Error: no response from sensor!";

constexpr const char* kToRavoHeading = "Switch from Modbus to Ravo communication protocol...\n\n";
constexpr const char* kKeywordRequestTrace = "PC     --> Sensor:";
constexpr const char* kKeywordOpenFailedText = "Error: Cannot open specified ComPort!\n";
constexpr const char* kKeywordWriteFailedText =
    "Error during sending command! Please check Comport!\n";
constexpr const char* kKeywordTraceEnd = "\n";
constexpr const char* kRavoCheckHeading =
    "\nTest Ravo-Communication by reading firmware version of sensor:\n";
constexpr const char* kFirmwareVersionTrace = "PC     --> Sensor: GetFirmwareVersion!\n";
constexpr const char* kRavoSwitchFailedText =
    "No response from Sensor\n\n--> Switching to Ravo-Mode failed!\n";

// The window shows the heading before the line goes busy.
constexpr double kHeadingWait = 0.2;  // seconds

// An unusable address is passed on as nullopt instead of a substitute number; the engine's
// kNoAddress outcome then leads to address.error being shown.
std::optional<unsigned> address_of(const FieldNumber& address) {
    return address.value ? std::optional<unsigned>(static_cast<unsigned>(*address.value))
                         : std::nullopt;
}

// The cases have no default, so a compiler can warn when an outcome is added; the last return
// serves a value that matches none of them and counts as not done.
SwitchResult result_of(sensors::SwitchOutcome outcome) {
    switch (outcome) {
        case sensors::SwitchOutcome::kSwitched:
            return SwitchResult::kSwitched;
        case sensors::SwitchOutcome::kAlreadyThere:
            return SwitchResult::kAlreadyThere;
        case sensors::SwitchOutcome::kNotConfirmed:
            return SwitchResult::kNotConfirmed;
        case sensors::SwitchOutcome::kNoAddress:
            return SwitchResult::kNothingSent;
        case sensors::SwitchOutcome::kCannotOpen:
            return SwitchResult::kCannotOpen;
        case sensors::SwitchOutcome::kWriteFailed:
            return SwitchResult::kWriteFailed;
        case sensors::SwitchOutcome::kCancelled:
            return SwitchResult::kCancelled;
    }
    return SwitchResult::kNotConfirmed;
}

// The transcript of the switch to Modbus as its steps end.
class ToModbusNarrator : public sensors::SwitchObserver {
  public:
    explicit ToModbusNarrator(app::Session& session) : session_(session) {}

    // Three endings: the expected confirmation shows the reply and the success text; a failed
    // exchange shows "no response"; a reply with other text shows neither. The last two go on to
    // the heading of the Modbus check.
    void ravo_answered(const ravo::Result& answer) override {
        narrate_ravo_result(session_, answer);
        if (answer.ok() && answer.text == sensors::kModbusConfirmation) {
            session_.message_box_append(session_.reply_buffer.data());
            session_.message_box_append(kSwitchedToModbusText);
            return;
        }
        // Any other answer is not shown: it is not what a switch answers.
        if (!answer.ok()) {
            session_.message_box_append(kNoRavoResponseText);
        }
        session_.message_box_append(kModbusCheckHeading);
    }
    void request_sent(std::span<const uint8_t> request) override {
        narrate_request(session_, request);
    }

  private:
    app::Session& session_;
};

// The transcript of the switch to Ravo as its steps end.
class ToRavoNarrator : public sensors::SwitchObserver {
  public:
    explicit ToRavoNarrator(app::Session& session) : session_(session) {}

    void keyword_sent(const modbus::SendResult& sent) override {
        // With the port closed there are no bytes to show, so the error replaces the transcript,
        // heading included, and the trace below is skipped.
        if (sent.outcome == modbus::Outcome::kCannotOpen) {
            session_.last_status = app::open_status(sent.open_error);
            session_.message_box_replace(kKeywordOpenFailedText);
            return;
        }
        // Each byte's echo as it went out, so a write that failed shows how far it got.
        session_.message_box_append(kKeywordRequestTrace);
        // Only the bytes that went out are listed: with written at 2, two hex pairs appear,
        // whatever the length of the request.
        for (std::size_t i = 0; i < sent.written; ++i) {
            session_.message_box_append(fmt::format(" {:02X}", sent.request[i]).c_str());
        }
        switch (sent.outcome) {
            case modbus::Outcome::kCancelled:
                session_.last_status = app::Status::kCancelled;
                break;
            case modbus::Outcome::kWriteFailed:
                session_.last_status = app::Status::kModbusWriteFailed;
                session_.message_box_append(kKeywordWriteFailedText);
                break;
            // The keyword went out, so its line is ended and the heading of the check that follows
            // is written; the two cases above leave that heading out because they end the switch.
            default:
                session_.message_box_append(kKeywordTraceEnd);
                session_.message_box_append(kRavoCheckHeading);
                break;
        }
    }
    // Leaves the reply line open after "Sensor     --> PC: "; narrate_switch_to_ravo completes it
    // with the reply or the failure text once the engine has returned.
    void probing_again() override {
        session_.message_box_append(kFirmwareVersionTrace);
        session_.message_box_append(kRavoReplyTrace);
    }

  private:
    app::Session& session_;
};

}  // namespace

SwitchOutcome narrate_switch_to_modbus(app::Session& session, const FieldNumber& port,
                                       const FieldNumber& address) {
    SwitchOutcome out;
    session.message_box_replace(kToModbusHeading);
    // A bad port ends the switch before the engine is called; out still holds its defaults,
    // kNothingSent and callback result 0. The address is not judged here, since the Ravo command
    // goes first and the engine reports a missing address itself.
    if (!port.value) {
        session.message_box_append(port.error);
        return out;
    }
    session.message_box_append(kSwitchToModbusTrace);
    session.message_box_append(kRavoReplyTrace);
    ToModbusNarrator narrator(session);
    const sensors::SwitchResult r =
        sensors::switch_to_modbus(modbus_line(session, *port.value), address_of(address), &narrator,
                                  session.operation.stop_token());
    out.result = result_of(r.outcome);
    out.open_reason = r.ravo.open_reason;
    // The narrator has already shown the reply and the success text, so only the answer and the
    // session's protocol mode are left to record.
    if (r.outcome == sensors::SwitchOutcome::kSwitched) {
        out.reply = r.ravo.text;
        session.protocol_mode = app::ProtocolMode::kModbus;
        return out;
    }
    // Cancelled with no Modbus check made, so the Ravo exchange is the last one there is to
    // narrate. A cancel during the check has r.check set and is told through narrate_reply below.
    if (r.outcome == sensors::SwitchOutcome::kCancelled && !r.check) {
        narrate_ravo_result(session, r.ravo);
        return out;
    }
    if (r.outcome == sensors::SwitchOutcome::kNoAddress) {
        session.message_box_append(address.error);
        return out;
    }
    if (!r.check) {
        // The port refused the Ravo command (a Modbus TCP gateway) and nothing was sent: told
        // as a port that does not open, with the port's reason.
        modbus::Result refused;
        refused.outcome = modbus::Outcome::kCannotOpen;
        refused.open_error = r.ravo.open_error;
        refused.open_reason = r.ravo.open_reason;
        narrate_reply(session, refused);
        return out;
    }
    // Every path without a check has returned by now, so r.check can be dereferenced from here on.
    narrate_reply(session, *r.check);
    // When the port fails to open for the check, that reason takes the place of the one copied
    // from the Ravo exchange above.
    if (r.check->outcome == modbus::Outcome::kCannotOpen) {
        out.open_reason = r.check->open_reason;
    }
    if (r.outcome == sensors::SwitchOutcome::kAlreadyThere) {
        session.message_box_append(kAlreadyModbusText);
    } else if (r.outcome == sensors::SwitchOutcome::kNotConfirmed) {
        session.message_box_append(kModbusCheckFailedText);
    }
    return out;
}

SwitchOutcome narrate_switch_to_ravo(app::Session& session, const FieldNumber& port,
                                     const FieldNumber& address) {
    SwitchOutcome out;
    session.message_box_replace(kToRavoHeading);
    ProcessDrawEvents();
    // This wait can be cancelled too; nothing has been sent at this point, and the engine is not
    // called.
    if (serial::sleep_for(kHeadingWait) == kSerialCancelled) {
        out.result = SwitchResult::kCancelled;
        return out;
    }
    if (!port.value) {
        session.message_box_append(port.error);
        return out;
    }
    // Clears what an earlier exchange left behind, because the kSwitched case below appends this
    // buffer to the transcript.
    session.reply_buffer.fill('\0');
    ToRavoNarrator narrator(session);
    const sensors::SwitchResult r =
        sensors::switch_to_ravo(modbus_line(session, *port.value), address_of(address), &narrator,
                                session.operation.stop_token());
    out.result = result_of(r.outcome);
    out.open_reason = r.ravo.open_reason;
    // The keyword's failures have been told by the narrator; every other end comes from a
    // Ravo probe, whose answer the session keeps.
    const bool keyword_failed = r.keyword && r.keyword->outcome != modbus::Outcome::kOk;
    if (!keyword_failed) {
        narrate_ravo_result(session, r.ravo);
    }
    switch (r.outcome) {
        case sensors::SwitchOutcome::kAlreadyThere:
            out.reply = r.ravo.text;
            session.message_box_append(kAlreadyRavoText);
            break;
        case sensors::SwitchOutcome::kNoAddress:
            session.message_box_append(address.error);
            break;
        case sensors::SwitchOutcome::kCannotOpen:
            // Either step can find the port closed. The reason comes from the keyword when it was
            // tried, otherwise from the probe.
            out.open_reason = r.keyword ? r.keyword->open_reason : r.ravo.open_reason;
            out.callback_result = kSwitchCannotOpen;
            if (!r.keyword) {
                // The probe was refused before any byte went out (a Modbus TCP gateway): told
                // as the keyword's port failing to open.
                session.last_status = app::open_status(r.ravo.open_error);
                session.message_box_replace(kKeywordOpenFailedText);
            }
            break;
        // The narrator has shown the bytes that went out and the error text, so only the
        // callback's return value is left to set.
        case sensors::SwitchOutcome::kWriteFailed:
            out.callback_result = kSwitchWriteFailed;
            break;
        case sensors::SwitchOutcome::kNotConfirmed:
            session.message_box_append(kRavoSwitchFailedText);
            break;
        // The second probe's reply completes the line that probing_again left open, and the
        // success text follows it.
        case sensors::SwitchOutcome::kSwitched:
            out.reply = r.ravo.text;
            session.message_box_append(session.reply_buffer.data());
            session.message_box_append(kSwitchedToRavoText);
            break;
        case sensors::SwitchOutcome::kCancelled:
            break;
    }
    return out;
}

// Both fields are read before the switch starts. A FieldNumber holds a number or a pointer to a
// constant text, nothing inside text_buffer, so the second read cannot disturb the first result.
SwitchOutcome switch_to_modbus(app::Session& session) {
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    return narrate_switch_to_modbus(session, port, address);
}

SwitchOutcome switch_to_ravo(app::Session& session) {
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    return narrate_switch_to_ravo(session, port, address);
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
    // The operation's body sets this by reference, and it is returned only after run_operation
    // comes back; it stays 0 if the body does not run.
    int result = 0;
    app::run_operation(session, "Switch to Ravo", [&] {
        // Two results leave the body: done() tells the operation whether it succeeded,
        // callback_result tells the caller which failure it was. A switch that is not confirmed is
        // not done, yet still returns 0.
        const SwitchOutcome out = switch_to_ravo(session);
        result = out.callback_result;
        return out.done();
    });
    return result;
}

// The names are the keys under which the callbacks are registered, so renaming a function here
// does not change them, while changing a string does.
void register_mode_switch_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("switch_to_modbus_mode", switch_to_modbus_mode);
    registry.add_control("switch_to_ravo_mode", switch_to_ravo_mode);
}
