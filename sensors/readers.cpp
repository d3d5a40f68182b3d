#include "sensors/readers.h"

#include <array>
#include <utility>

#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/main_fields.h"
#include "sensors/narration.h"

namespace {

// The registry wants a plain function per control; each quantity of the catalogue gets one
// that runs the routine on that row.
template <std::size_t I>
int reader_callback(int /*panel*/, int /*control*/, int event, void* callback_data,
                    int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        (void)read_measurement(app::session_of(callback_data), sensors::all_quantities()[I]);
    }
    return 0;
}

template <std::size_t... I>
constexpr std::array<CtrlCallbackPtr, sizeof...(I)> make_callbacks(std::index_sequence<I...>) {
    return {&reader_callback<I>...};
}

constexpr auto kCallbacks = make_callbacks(std::make_index_sequence<sensors::kQuantityCount>());

}  // namespace

ReadOutcome read_measurement(app::Session& session, const sensors::Quantity& quantity) {
    ReadOutcome out;
    const int panel = session.panels.by_resource(quantity.panel);
    session.message_box_replace(quantity.start_text);
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    // Cleared before anything is sent, so a request that never left shows no stale value.
    SetCtrlValAnsi(panel, quantity.field, "");
    if (!port.value || !address.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        return out;
    }
    out.sent = true;
    out.result = narrate_modbus(
        session, *port.value, [&](const modbus::LineSettings& line, modbus::Trace* trace) {
            return modbus::read_register(line, static_cast<unsigned>(*address.value),
                                         quantity.reg, trace);
        });
    const modbus::Outcome outcome = out.result.outcome;
    if (outcome == modbus::Outcome::kCannotOpen || outcome == modbus::Outcome::kWriteFailed) {
        return out;
    }
    if (!out.result.accepted()) {
        // An exception reply has said what is wrong already; the cable checklist would mislead.
        if (outcome != modbus::Outcome::kException) {
            session.message_box_append(quantity.failure_text);
        }
        SetCtrlValAnsi(panel, quantity.field, kErrorValueText);
        return out;
    }
    out.raw = out.result.values.empty() ? 0 : out.result.values.front();
    session.message_box_append(quantity.success_text);
    format_measurement(quantity.conversion, out.raw, session.text_buffer.data(),
                       session.text_buffer.size());
    SetCtrlValAnsi(panel, quantity.field, session.text_buffer.data());
    return out;
}

void register_reader_callbacks(ui::CallbackRegistry& registry) {
    const auto quantities = sensors::all_quantities();
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        registry.add_control(quantities[i].callback, kCallbacks[i]);
    }
}
