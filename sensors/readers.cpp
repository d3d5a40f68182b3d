/*
 * Connects the panels' read buttons to Modbus reads and shows the values in their fields. A
 * button's callback starts an operation, which calls read_measurement for one quantity or read_all
 * for a whole type. read_measurement takes port and address from the input fields, lets
 * narrate_modbus run the exchange, then fills the field and its tooltip. The session's text buffer
 * is shared with that narration, so text in it lasts only until the next step writes there.
 * register_reader_callbacks must run before the buttons can find these functions by name.
 */
#include "sensors/readers.h"

#include <array>
#include <ctime>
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
        app::Session& session = app::session_of(callback_data);
        const sensors::Quantity& quantity = sensors::all_quantities()[I];
        // No type may be found for a quantity; the title then ends in empty brackets.
        const sensors::SensorType* type = sensors::type_of(quantity);
        app::run_operation(session,
                           std::string(quantity.label) + " (" + (type ? type->name : "") + ")",
                           [&] { return read_measurement(session, quantity).has_value(); });
    }
    return 0;
}

int read_all_callback(int panel, int /*control*/, int event, void* callback_data,
                      int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    // One function serves the button of every type: the panel it was pressed on tells which type
    // to read.
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        if (session.panels.by_resource(type.panel) == panel) {
            app::run_operation(session, std::string("Read all (") + type.name + ")", [&] {
                // The operation succeeds only when every quantity gave a value; a partial read
                // counts as failed.
                return read_all(session, type) == static_cast<int>(type.quantities.size());
            });
        }
    }
    return 0;
}

// The tooltip of a value field that holds a reading.
std::string reading_time_text() {
    // The text takes 30 characters and a terminator.
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "Read at %H:%M:%S on %Y-%m-%d", &local);
    return text;
}

// Expands to one function pointer per index: for 0, 1, 2 the array holds reader_callback<0>, <1>
// and <2>. Position i therefore serves row i of all_quantities().
template <std::size_t... I>
constexpr std::array<CtrlCallbackPtr, sizeof...(I)> make_callbacks(std::index_sequence<I...>) {
    return {&reader_callback<I>...};
}

constexpr auto kCallbacks = make_callbacks(std::make_index_sequence<sensors::kQuantityCount>());

}  // namespace

ReadOutcome read_measurement(app::Session& session, const sensors::Quantity& quantity) {
    ReadOutcome out;
    const int panel = session.panels.by_resource(quantity.panel);
    // Starts a new transcript, so in a read-all each quantity replaces the text of the one before.
    session.message_box_replace(quantity.start_text);
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    // Cleared before anything is sent, so a request that never left shows no stale value.
    SetCtrlValAnsi(panel, quantity.field, "");
    SetCtrlAttributeAnsi(panel, quantity.field, ATTR_TOOLTIP_TEXT, "");
    // When both fields are wrong, only the port's error is shown.
    if (!port.value || !address.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        return out;
    }
    // Set before the exchange, so it is also true when the port then fails to open.
    out.sent = true;
    out.result = narrate_modbus(
        session, *port.value, [&](const modbus::LineSettings& line, modbus::Trace* trace) {
            return modbus::read_register(line, static_cast<unsigned>(*address.value), quantity.reg,
                                         trace);
        });
    const modbus::Outcome outcome = out.result.outcome;
    // A cancelled read leaves the field empty, as one that never went out.
    if (outcome == modbus::Outcome::kCannotOpen || outcome == modbus::Outcome::kWriteFailed ||
        outcome == modbus::Outcome::kCancelled) {
        return out;
    }
    if (!out.result.accepted()) {
        // An exception reply has said what is wrong already; the cable checklist would mislead.
        if (outcome != modbus::Outcome::kException) {
            session.message_box_append(quantity.failure_text);
        }
        // The tooltip stays empty, since there is no reading whose time it could tell.
        SetCtrlValAnsi(panel, quantity.field, kErrorValueText);
        return out;
    }
    out.raw = out.result.values.empty() ? 0 : out.result.values.front();
    session.message_box_append(quantity.success_text);
    // Overwrites the address line that narrate_modbus formatted in the same buffer; that line is
    // already in the message box.
    format_measurement(quantity.conversion, out.raw, session.text_buffer.data(),
                       session.text_buffer.size());
    SetCtrlValAnsi(panel, quantity.field, session.text_buffer.data());
    SetCtrlAttributeAnsi(panel, quantity.field, ATTR_TOOLTIP_TEXT, reading_time_text().c_str());
    return out;
}

int read_all(app::Session& session, const sensors::SensorType& type) {
    const int steps = static_cast<int>(type.quantities.size());
    int values = 0;
    // Cancelling is checked before each quantity. Unlike sensors::read_all, a time-out does not
    // end this loop, so with a silent sensor each remaining quantity waits out its own.
    for (int i = 0; i < steps && !session.operation.cancel_requested(); ++i) {
        const sensors::Quantity& q = type.quantities[static_cast<std::size_t>(i)];
        // Progress counts from 1 while i counts from 0: the first of five shows as step 1 of 5.
        session.operation.set_progress(i + 1, steps, q.label);
        session.log_section(std::string(q.label) + " (" + std::to_string(i + 1) + " of " +
                            std::to_string(steps) + ")");
        values += read_measurement(session, q).has_value() ? 1 : 0;
    }
    return values;
}

// A type named KV42 gives "read_all_from_KV42".
std::string read_all_callback_name(const sensors::SensorType& type) {
    return std::string("read_all_from_") + type.name;
}

void register_reader_callbacks(ui::CallbackRegistry& registry) {
    const auto quantities = sensors::all_quantities();
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        // Names and functions are paired by index, so the order of all_quantities() must be the
        // one reader_callback uses, and its size must not exceed kQuantityCount.
        registry.add_control(quantities[i].callback, kCallbacks[i]);
    }
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        registry.add_control(read_all_callback_name(type), read_all_callback);
    }
}
