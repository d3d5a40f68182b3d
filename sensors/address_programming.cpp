#include "sensors/address_programming.h"

#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/main_fields.h"
#include "sensors/narration.h"

ProgramOutcome program_address(app::Session& session) {
    ProgramOutcome out;
    session.message_box_replace(kProgramAddressHeading);
    // The echo repeats the old address, which is about to be wrong; the reader leaves out its
    // address line once. Set before the exchange, so a failed one leaves it for the next reply.
    session.skip_address_line = 1;
    const FieldNumber address = parse_modbus_address_field(session);
    GetCtrlValAnsi(session.panels.main, res::MAIN_NEW_ADDRESS_FIELD, &out.new_address);
    const FieldNumber port = parse_comport_field(session);
    if (!address.value || !port.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        return out;
    }
    out.sent = true;
    out.result = narrate_modbus(
        session, *port.value, [&](const modbus::LineSettings& line, modbus::Trace* trace) {
            return modbus::write_register(line, static_cast<unsigned>(*address.value),
                                          kAddressRegister, static_cast<unsigned>(out.new_address),
                                          trace);
        });
    if (out.confirmed()) {
        session.answers_at = out.new_address;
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
