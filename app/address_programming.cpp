#include "app/address_programming.h"

#include "app/narration.h"
#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/program_address.h"

ProgramOutcome narrate_program_address(app::Session& session, const FieldNumber& port,
                                       const FieldNumber& address, int new_address) {
    ProgramOutcome out;
    out.new_address = new_address;
    session.message_box_replace(kProgramAddressHeading);
    // The echo repeats the old address, which is about to be wrong; the reader leaves out its
    // address line once. Set before the exchange, so a failed one leaves it for the next reply.
    session.skip_address_line = 1;
    if (!address.value || !port.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        return out;
    }
    if (*address.value == 0) {
        session.message_box_append(kProgramAddressBroadcastText);
        return out;
    }
    out.sent = true;
    RequestTrace trace(session);
    out.result = sensors::program_address(modbus_line(session, *port.value),
                                          static_cast<unsigned>(*address.value),
                                          static_cast<unsigned>(new_address), &trace);
    narrate_reply(session, out.result);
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
        default:
            session.message_box_append(out.result.accepted() ? kProgramAddressSuccessText
                                                             : kProgramAddressNoResponseText);
            break;
    }
    return out;
}

ProgramOutcome program_address(app::Session& session) {
    const FieldNumber address = parse_modbus_address_field(session);
    int new_address = 0;
    GetCtrlValAnsi(session.panels.main, res::MAIN_NEW_ADDRESS_FIELD, &new_address);
    const FieldNumber port = parse_comport_field(session);
    return narrate_program_address(session, port, address, new_address);
}

int program_new_modbus_address(int /*panel*/, int /*control*/, int event, void* callback_data,
                               int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        app::run_operation(session, "Program address",
                           [&] { return program_address(session).confirmed(); });
    }
    return 0;
}

void register_address_programming_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("program_new_modbus_address", program_new_modbus_address);
}
