#include "app/readers.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <ctime>
#include <utility>

#include "app/narration.h"
#include "app/sensor_panels.h"
#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

namespace {

// The registry wants a plain function per control; each quantity of the catalogue gets one
// that runs the routine on that row.
template <std::size_t I>
int reader_callback(int /*panel*/, int /*control*/, int event, void* callback_data,
                    int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        const sensors::Quantity& quantity = sensors::all_quantities()[I];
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
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        if (session.panels.by_resource(app::panel_of(type)) == panel) {
            app::run_operation(session, std::string("Read all (") + type.name + ")", [&] {
                return read_all(session, type) == static_cast<int>(type.quantities.size());
            });
        }
    }
    return 0;
}

// The tooltip of a value field that holds a reading.
std::string reading_time_text() {
    return fmt::format("Read at {:%H:%M:%S on %Y-%m-%d}", fmt::localtime(std::time(nullptr)));
}

template <std::size_t... I>
constexpr std::array<CtrlCallbackPtr, sizeof...(I)> make_callbacks(std::index_sequence<I...>) {
    return {&reader_callback<I>...};
}

constexpr auto kCallbacks = make_callbacks(std::make_index_sequence<sensors::kQuantityCount>());

// The transcript of a read once its exchange has ended: the exchange's lines, then what the
// reader says of it.
void narrate_reading(app::Session& session, const ReadOutcome& read) {
    narrate_reply(session, read.result);
    const modbus::Outcome outcome = read.result.outcome;
    // A request that never went out, or one the user cancelled, has said all there is.
    if (outcome == modbus::Outcome::kCannotOpen || outcome == modbus::Outcome::kWriteFailed ||
        outcome == modbus::Outcome::kCancelled) {
        return;
    }
    const app::Reader& reader = app::reader_of(*read.quantity);
    if (read.has_value()) {
        session.message_box_append(reader.success_text);
    } else if (outcome != modbus::Outcome::kException) {
        // An exception reply has said what is wrong already; the cable checklist would mislead.
        session.message_box_append(reader.failure_text);
    }
}

class ReadNarrator : public sensors::ReadObserver {
  public:
    ReadNarrator(app::Session& session, const ReadAllHooks& hooks)
        : session_(session), hooks_(hooks) {}

    void reading(const sensors::Quantity& q, std::size_t index, std::size_t count) override {
        // The hook opens the log's section of this read before its transcript begins.
        if (hooks_.reading) {
            hooks_.reading(q, index, count);
        }
        session_.message_box_replace(app::reader_of(q).start_text);
    }
    void request_sent(std::span<const uint8_t> request) override {
        narrate_request(session_, request);
    }
    void read(const sensors::QuantityReading& reading) override {
        narrate_reading(session_, reading);
        if (hooks_.read) {
            hooks_.read(reading);
        }
    }

  private:
    app::Session& session_;
    const ReadAllHooks& hooks_;
};

void show_reading(app::Session& session, const ReadOutcome& read) {
    const app::Reader& reader = app::reader_of(*read.quantity);
    const int panel = session.panels.by_resource(reader.panel);
    SetCtrlValAnsi(panel, reader.field, value_text(read).c_str());
    SetCtrlAttributeAnsi(panel, reader.field, ATTR_TOOLTIP_TEXT,
                         read.has_value() ? reading_time_text().c_str() : "");
}

void clear_value(app::Session& session, const sensors::Quantity& quantity) {
    const app::Reader& reader = app::reader_of(quantity);
    const int panel = session.panels.by_resource(reader.panel);
    SetCtrlValAnsi(panel, reader.field, "");
    SetCtrlAttributeAnsi(panel, reader.field, ATTR_TOOLTIP_TEXT, "");
}

// The values on the panels belong to the sensor they were read from. A read from another port
// or address first empties every value field, so that no value of the sensor before stands
// beside the new ones as if it were this sensor's.
void forget_values_of_another_sensor(app::Session& session, const FieldNumber& port,
                                     const FieldNumber& address) {
    const std::pair<int, int> from{port.value.value_or(0), address.value.value_or(-1)};
    if (from == session.values_from) {
        return;
    }
    session.values_from = from;
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        for (const sensors::Quantity& q : type.quantities) {
            clear_value(session, q);
        }
    }
}

}  // namespace

std::string value_text(const ReadOutcome& read) {
    if (read.has_value()) {
        return sensors::format_value(*read.quantity, *read.raw);
    }
    const modbus::Outcome outcome = read.result.outcome;
    return read.attempted && outcome != modbus::Outcome::kCannotOpen &&
                   outcome != modbus::Outcome::kWriteFailed &&
                   outcome != modbus::Outcome::kCancelled
               ? kErrorValueText
               : "";
}

ReadOutcome narrate_read(app::Session& session, const FieldNumber& port, const FieldNumber& address,
                         const sensors::Quantity& quantity) {
    const ReadAllHooks none;
    ReadNarrator narrator(session, none);
    narrator.reading(quantity, 0, 1);
    if (!port.value || !address.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        return sensors::not_read(quantity);
    }
    ReadOutcome read =
        sensors::read_quantity(modbus_line(session, *port.value),
                               static_cast<unsigned>(*address.value), quantity, &narrator);
    narrator.read(read);
    return read;
}

std::vector<ReadOutcome> narrate_read_all(app::Session& session, const FieldNumber& port,
                                          const FieldNumber& address,
                                          const sensors::SensorType& type,
                                          const ReadAllHooks& hooks) {
    std::vector<ReadOutcome> reads;
    if (!port.value || !address.value) {
        // Nothing can be sent: the first reader says why, the others are not read.
        session.message_box_replace(app::reader_of(type.quantities.front()).start_text);
        session.message_box_append(!port.value ? port.error : address.error);
        for (const sensors::Quantity& q : type.quantities) {
            reads.push_back(sensors::not_read(q));
            if (hooks.read) {
                hooks.read(reads.back());
            }
        }
        return reads;
    }
    ReadNarrator narrator(session, hooks);
    reads =
        sensors::read_all(modbus_line(session, *port.value), static_cast<unsigned>(*address.value),
                          type, &narrator, session.operation.stop_token());
    std::size_t not_read = 0;
    for (const ReadOutcome& r : reads) {
        if (!r.attempted) {
            ++not_read;
            if (hooks.read) {
                hooks.read(r);
            }
        }
    }
    // Only a sensor that is not there ends the read early; a cancel says so by itself.
    if (not_read > 0 && !session.operation.cancel_requested()) {
        session.message_box_append(
            fmt::format("No reply from the sensor: {} more value{} not read.\n", not_read,
                        not_read == 1 ? " was" : "s were")
                .c_str());
    }
    return reads;
}

std::string read_all_summary(const std::vector<ReadOutcome>& reads) {
    std::size_t values = 0;
    std::size_t not_asked = 0;
    std::string failed;
    for (const ReadOutcome& r : reads) {
        if (r.has_value()) {
            ++values;
        } else if (!r.attempted) {
            ++not_asked;
        } else {
            std::string why = modbus::to_string(r.result.outcome);
            if (r.result.outcome == modbus::Outcome::kException) {
                why += fmt::format(" {:02X}", r.result.exception_code);
            }
            failed += fmt::format("{}{} ({})", failed.empty() ? "" : ", ", r.quantity->label, why);
        }
    }
    std::string text = fmt::format("Read all: {} of {} values read.", values, reads.size());
    if (!failed.empty()) {
        text += " Failed: " + failed + ".";
    }
    if (not_asked > 0) {
        text += fmt::format(" Not asked: {}.", not_asked);
    }
    return text + "\n";
}

ReadOutcome read_measurement(app::Session& session, const sensors::Quantity& quantity) {
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    forget_values_of_another_sensor(session, port, address);
    // Cleared before anything is sent, so a request that never left shows no stale value.
    clear_value(session, quantity);
    const ReadOutcome read = narrate_read(session, port, address, quantity);
    show_reading(session, read);
    return read;
}

int read_all(app::Session& session, const sensors::SensorType& type) {
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    forget_values_of_another_sensor(session, port, address);
    for (const sensors::Quantity& q : type.quantities) {
        clear_value(session, q);
    }
    int values = 0;
    const ReadAllHooks hooks{
        .reading =
            [&](const sensors::Quantity& q, std::size_t index, std::size_t count) {
                const int step = static_cast<int>(index) + 1;
                session.operation.set_progress(step, static_cast<int>(count), q.label);
                session.log_section(fmt::format("{} ({} of {})", q.label, step, count));
            },
        .read =
            [&](const ReadOutcome& read) {
                show_reading(session, read);
                values += read.has_value() ? 1 : 0;
            },
    };
    const std::vector<ReadOutcome> reads = narrate_read_all(session, port, address, type, hooks);
    // Each value's transcript replaced the one before; the whole read is told in one line.
    if (!session.operation.cancel_requested()) {
        // Appended to a string of its own rather than built by "\n" + summary: GCC 12 at -O3
        // (the Windows build) warns of an overlapping copy inside that operator+, a false alarm.
        std::string line = "\n";
        line += read_all_summary(reads);
        session.message_box_append(line.c_str());
    }
    return values;
}

std::string read_all_callback_name(const sensors::SensorType& type) {
    return std::string("read_all_from_") + type.name;
}

void register_reader_callbacks(ui::CallbackRegistry& registry) {
    const auto quantities = sensors::all_quantities();
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        registry.add_control(app::reader_of(quantities[i]).callback, kCallbacks[i]);
    }
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        registry.add_control(read_all_callback_name(type), read_all_callback);
    }
}
