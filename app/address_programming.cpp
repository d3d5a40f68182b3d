/*
 * Gives sensors a new Modbus address from the main panel's fields and reports each step in the
 * message box. The commit callback runs program_address as the session's operation; it reads the
 * fields and takes one of two routes: a write to one sensor, or, for address 0 after a yes in the
 * window, a broadcast followed by a check at the new address. Both routes fill a ProgramOutcome,
 * from which the closing text, session.answers_at and the operation's success follow. A port field
 * without a number ends either route before anything is sent.
 */
#include "app/address_programming.h"

#include <fmt/format.h>

#include "app/narration.h"
#include "app/session.h"
#include "platform/ui/model.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/program_address.h"

// On the early returns `result` keeps its default value, so look at `sent` before reading it, as
// confirmed() does.
ProgramOutcome narrate_program_address(app::Session& session, const FieldNumber& port,
                                       const FieldNumber& address, int new_address) {
    ProgramOutcome out;
    out.new_address = new_address;
    session.message_box_replace(kProgramAddressHeading);
    // The echo repeats the old address, which is about to be wrong; the reader leaves out its
    // address line once. Set before the exchange, so a failed one leaves it for the next reply.
    session.skip_address_line = 1;
    // With both fields unusable only the port's error is shown; the address error appears once the
    // port is good.
    if (!address.value || !port.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        return out;
    }
    // program_address sends address 0 here when there is no window to ask in. Refusing it here as
    // well keeps a plain write from going out as a broadcast.
    if (*address.value == 0) {
        session.message_box_append(kProgramAddressBroadcastText);
        return out;
    }
    // On this route `sent` means that the write was attempted: a port that does not open leaves it
    // true too, and result.outcome tells the difference.
    out.sent = true;
    RequestTrace trace(session);
    out.result = sensors::program_address(modbus_line(session, *port.value),
                                          static_cast<unsigned>(*address.value),
                                          static_cast<unsigned>(new_address), &trace);
    narrate_reply(session, out.result);
    // Only an accepted echo moves answers_at. After silence or an exception the session keeps the
    // address it had.
    if (out.confirmed()) {
        session.answers_at = new_address;
    }
    switch (out.result.outcome) {
        case modbus::Outcome::kCannotOpen:
        case modbus::Outcome::kWriteFailed:
            session.message_box_append(kProgramAddressSendFailedText);
            break;
        case modbus::Outcome::kException:
            break;  // its meaning is in the transcript already
        case modbus::Outcome::kCancelled:
            break;  // the runner says so
        // Every outcome not named above ends here, and accepted() splits them: an accepted reply
        // gets the success text, the rest the no-response text.
        default:
            session.message_box_append(out.result.accepted() ? kProgramAddressSuccessText
                                                             : kProgramAddressNoResponseText);
            break;
    }
    if (out.confirmed()) {
        // The only place the new address is said in words: the next operation needs it in
        // the Modbus address field.
        session.message_box_append(
            fmt::format("The sensor answers at address {} from now on.\n\n", new_address).c_str());
    }
    return out;
}

namespace {

// The broadcast's request line, then what a broadcast can tell, then the check's request line
// as it goes out: the window shows each step during the waits that follow it.
class BroadcastTrace : public modbus::Trace {
  public:
    BroadcastTrace(app::Session& session, int new_address)
        : session_(session), new_address_(new_address) {}

    void request_sent(std::span<const uint8_t> request) override {
        // The post-increment lets the test see 0 for the broadcast and 1 for the check, so the
        // explanation is printed once, between the two request lines. This relies on the broadcast
        // being the first request traced.
        if (requests_++ == 1) {
            session_.message_box_append(
                fmt::format("\nSent to every sensor on the line (address 0): each takes address "
                            "{}. Sensors do not answer a broadcast, so it was not checked.\n\n"
                            "Asking at address {}:\n",
                            new_address_, new_address_)
                    .c_str());
        }
        narrate_request(session_, request);
    }

  private:
    app::Session& session_;
    int new_address_;
    int requests_ = 0;
};

}  // namespace

// `sent` turns true only once the broadcast has gone out, unlike in the plain write. While it is
// false, `result` holds the broadcast's own failure; after that it holds the check, if one was
// made.
ProgramOutcome narrate_broadcast_address(app::Session& session, const FieldNumber& port,
                                         int new_address) {
    ProgramOutcome out;
    out.new_address = new_address;
    out.broadcast = true;
    session.message_box_replace(kProgramAddressHeading);
    if (!port.value) {
        session.message_box_append(port.error);
        return out;
    }
    BroadcastTrace trace(session, new_address);
    const sensors::BroadcastResult b = sensors::broadcast_address(
        modbus_line(session, *port.value), static_cast<unsigned>(new_address), &trace,
        session.operation.stop_token());
    if (!b.went_out()) {
        // Only the outcome, the open error with its reason and the request are carried over; a
        // broadcast that did not go out has no reply to copy.
        out.result.outcome = b.sent.outcome;
        out.result.open_error = b.sent.open_error;
        out.result.open_reason = b.sent.open_reason;
        out.result.request = b.sent.request;
        narrate_reply(session, out.result);
        // A cancel says nothing about the port or the wiring, so it gets no advice to check them.
        if (out.result.outcome != modbus::Outcome::kCancelled) {
            session.message_box_append(kProgramAddressSendFailedText);
        }
        return out;
    }
    out.sent = true;
    if (!b.check) {
        return out;  // cancelled in the turnaround: the runner says so
    }
    out.result = *b.check;
    narrate_reply(session, out.result);
    if (out.result.outcome == modbus::Outcome::kCancelled) {
        return out;
    }
    // `sent` and `broadcast` are both true by now, so this comes down to whether the check's reply
    // was accepted.
    if (out.answers_after_broadcast()) {
        session.answers_at = new_address;
        session.message_box_append(
            fmt::format("A sensor answers at address {} now. Every sensor that was on this line "
                        "took address {} too.\n\n",
                        new_address, new_address)
                .c_str());
    } else {
        session.message_box_append(
            fmt::format("No sensor answers at address {}: the broadcast may not have reached a "
                        "sensor, or two sensors now answer at once. Check the wiring, then look "
                        "with Find sensor...\n\n",
                        new_address)
                .c_str());
    }
    return out;
}

ProgramOutcome program_address(app::Session& session) {
    const FieldNumber address = parse_modbus_address_field(session);
    int new_address = 0;
    GetCtrlValAnsi(session.panels.main, res::MAIN_NEW_ADDRESS_FIELD, &new_address);
    const FieldNumber port = parse_comport_field(session);
    // With an unusable port there is no point in asking about the broadcast: address 0 then falls
    // through to the plain route, which prints the port's error.
    if (address.value && *address.value == 0 && port.value) {
        // Without a window (invoke) there is no one to ask: refused, as the command line does
        // without --broadcast.
        if (ui::current_view() == nullptr) {
            return narrate_program_address(session, port, address, new_address);
        }
        if (ConfirmPopup("Program address", fmt::format(kBroadcastQuestion, new_address).c_str()) !=
            1) {
            session.message_box_replace(kProgramAddressHeading);
            session.message_box_append(kProgramAddressBroadcastDeclinedText);
            // A default outcome has `sent` false, so both success tests fail and the operation
            // ends as not successful.
            return {};
        }
        return narrate_broadcast_address(session, port, new_address);
    }
    return narrate_program_address(session, port, address, new_address);
}

int program_new_modbus_address(int /*panel*/, int /*control*/, int event, void* callback_data,
                               int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        app::run_operation(session, "Program address", [&] {
            const ProgramOutcome out = program_address(session);
            // Either proof counts: the echo of a plain write or an answer at the new address after
            // a broadcast. The `broadcast` flag keeps the two from being true together.
            return out.confirmed() || out.answers_after_broadcast();
        });
    }
    return 0;
}

void register_address_programming_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("program_new_modbus_address", program_new_modbus_address);
}
