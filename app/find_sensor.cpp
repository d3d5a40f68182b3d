/*
 * Scans a range of Modbus addresses on the main window's COM port and shows which sensors answer.
 * A commit on the start control runs find_sensors through run_operation; it reads the panel's
 * fields, refuses a bad port or an empty range, and passes sensors::scan a progress callback and
 * the operation's stop token. While the scan runs, the callback feeds the list, the bar and the
 * status line; afterwards the result rebuilds the list, fills the message box and sets the
 * session's protocol mode. Double-clicking a list entry copies its address to the main window.
 */
#include "app/find_sensor.h"

#include <fmt/printf.h>

#include <cstdio>
#include <string>

#include "app/catalogue.h"
#include "app/console.h"
#include "app/main_fields.h"
#include "app/narration.h"
#include "app/operation.h"
#include "app/session.h"
#include "modbus/frame.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

namespace {

constexpr const char* kOperationLabel = "Find sensor";
constexpr int kProgressFull = 1000;  // the progress bar's range in the resource file: fine enough
                                     // to move at every address of the range
// A sensor in Ravo mode has no Modbus address to take: its list entry carries none.
constexpr int kNoAddress = 0;
constexpr unsigned kProbeRegister = 0;  // what the scan asks every address for

constexpr const char* kFirstAboveLastText =
    "Error: the first address of the range is above the last!\n\n";

// printf-style, as the texts read, into a string of whatever length the text needs (a Ravo
// sensor's firmware text has no bound of ours).
std::string format(const char* format_text, auto... args) {
    return fmt::sprintf(format_text, args...);
}

void set_status(const app::Session& session, const std::string& text) {
    SetCtrlAttributeAnsi(session.panels.find_sensor, res::FIND_STATUS_TEXT, ATTR_LABEL_TEXT,
                         text.c_str());
}

// The visible text is only for reading; the address is stored as the item's value, which
// found_sensor_list_callback gets back on a double click.
void list_sensor(const app::Session& session, const sensors::FoundSensor& sensor) {
    InsertListItemAnsi(session.panels.find_sensor, res::FIND_FOUND_LISTBOX, -1,
                       app::found_sensor_label(sensor).c_str(), static_cast<int>(sensor.address));
}

// The confirming exchange of each sensor, as every operation shows its exchanges, and the
// outcome in one line.
void narrate(app::Session& session, const sensors::ScanSettings& s, const sensors::ScanResult& r) {
    // Replaces the "Searching..." text instead of appending to it, since no address was asked.
    if (r.end == sensors::ScanEnd::kCannotOpen) {
        session.message_box_replace(kCannotOpenComPortText);
        return;
    }
    if (r.ravo_firmware) {
        session.message_box_append(
            ("A sensor in Ravo mode answered GetFirmwareVersion!: " + *r.ravo_firmware + "\n\n")
                .c_str());
    }
    for (const sensors::FoundSensor& f : r.found) {
        // The result carries only the reply, so the request is built again for the trace: one
        // holding register, kProbeRegister, at the address that answered.
        const auto request =
            modbus::build_request(f.address, modbus::kReadHoldingRegisters, kProbeRegister, 1);
        session.message_box_append(format("Address %u:\n%s%s\n%s%s\n\n", f.address,
                                          kRequestTracePrefix, hex_bytes(request).c_str(),
                                          kReplyTracePrefix, hex_bytes(f.reply).c_str())
                                       .c_str());
    }
    // Comes after the loop so that sensors found before the failure are still shown; the return
    // skips the closing count.
    if (r.end == sensors::ScanEnd::kLineFailed) {
        session.message_box_append(
            format("Error: the request to address %u did not go out; the search ended there.\n",
                   r.failed_at)
                .c_str());
        return;
    }
    // A sensor in Ravo mode is not in r.found, so it is added as one: two Modbus sensors and one
    // in Ravo mode give 3.
    const std::size_t count = r.found.size() + (r.ravo_firmware ? 1 : 0);
    // Only a completed scan may say that nobody answered in the whole range. One cancelled with
    // nothing found goes on to the count line, which tells how many addresses were really asked.
    if (count == 0 && r.end == sensors::ScanEnd::kDone) {
        session.message_box_append(
            format("No sensor answered at addresses %u to %u.\n", s.first, s.last).c_str());
        return;
    }
    session.message_box_append(format("%zu sensor%s found; %u address%s asked in %.1f s.\n", count,
                                      count == 1 ? "" : "s", r.probed, r.probed == 1 ? "" : "es",
                                      r.seconds)
                                   .c_str());
}

// The short counterpart of narrate for the panel's status line. Every end but kDone returns from
// the switch; kDone leaves it for the last line.
std::string outcome_status(const sensors::ScanResult& r) {
    const std::size_t count = r.found.size() + (r.ravo_firmware ? 1 : 0);
    switch (r.end) {
        case sensors::ScanEnd::kCannotOpen:
            return "The COM port did not open.";
        case sensors::ScanEnd::kLineFailed:
            return format("The request to address %u did not go out.", r.failed_at);
        case sensors::ScanEnd::kStopped:
            return format("Cancelled after %u addresses; %zu found.", r.probed, count);
        case sensors::ScanEnd::kDone:
            break;
    }
    return format("%zu found; %u addresses asked in %.1f s.", count, r.probed, r.seconds);
}

// The body of the operation: true when a sensor answered.
bool find_sensors(app::Session& session) {
    const int panel = session.panels.find_sensor;
    // A count of -1 deletes from index 0 to the end, so results of the previous scan are gone even
    // when the checks below refuse to start.
    DeleteListItem(panel, res::FIND_FOUND_LISTBOX, 0, -1);
    SetCtrlValAnsi(panel, res::FIND_PROGRESS, 0);
    int first = 0;
    int last = 0;
    int window_ms = 0;
    GetCtrlValAnsi(panel, res::FIND_FIRST_ADDRESS, &first);
    GetCtrlValAnsi(panel, res::FIND_LAST_ADDRESS, &last);
    GetCtrlValAnsi(panel, res::FIND_REPLY_WINDOW_MS, &window_ms);

    const FieldNumber port = parse_comport_field(session);
    if (!port.value) {
        session.message_box_replace(port.error);
        set_status(session, "Nothing was sent: see the message box.");
        return false;
    }
    session.message_box_replace(format("Searching COM%d for sensors at addresses %d to %d "
                                       "(reply window %d ms)...\n\n",
                                       *port.value, first, last, window_ms)
                                    .c_str());
    // Must precede the unsigned arithmetic below: a range of 5 to 4 would make count 0, and
    // show_progress divides by count.
    if (first > last) {
        session.message_box_append(kFirstAboveLastText);
        set_status(session, "Nothing was sent: the range is empty.");
        return false;
    }

    // The panel gives the reply window in milliseconds and the scan takes seconds; dividing by
    // 1000.0 keeps the fraction, so 50 becomes 0.05.
    sensors::ScanSettings settings{.port = *port.value,
                                   .parity = modbus_line(session, *port.value).parity,
                                   .first = static_cast<unsigned>(first),
                                   .last = static_cast<unsigned>(last),
                                   .reply_window = window_ms / 1000.0,
                                   .timeout = session.com_timeout};
    const unsigned count = settings.last - settings.first + 1;
    // Lives outside the callback, which captures it by reference, so each call adds only the
    // sensors that are new since the last one.
    std::size_t listed = 0;
    const auto show_progress = [&](const sensors::ScanProgress& p) {
        for (; listed < p.listed.size(); ++listed) {
            list_sensor(session, p.listed[listed]);
        }
        // Counts the addresses before the current one. For a range of 10 to 19 at address 14, done
        // is 4 and count 10: the bar stands at 400 of 1000, while the operation's progress, which
        // includes the current address, says 5 of 10.
        const unsigned done = p.address - settings.first;
        SetCtrlValAnsi(panel, res::FIND_PROGRESS, static_cast<int>(done * kProgressFull / count));
        session.operation.set_progress(static_cast<int>(done + 1), static_cast<int>(count),
                                       "address " + std::to_string(p.address));
        // Adding 0.5 before %.0f rounds the time up: 2.1 s becomes 2.6 and shows as 3, and 0.1 s
        // shows as 1 rather than 0.
        set_status(session, format("Asking address %u; %zu found, about %.0f s left.", p.address,
                                   p.found, p.seconds_left + 0.5));
    };
    const sensors::ScanResult r =
        sensors::scan(settings, show_progress, session.operation.stop_token());

    // The whole list again from the result: the last addresses' sensors and one in Ravo mode
    // (which goes first) come only with it.
    DeleteListItem(panel, res::FIND_FOUND_LISTBOX, 0, -1);
    if (r.ravo_firmware) {
        InsertListItemAnsi(panel, res::FIND_FOUND_LISTBOX, -1,
                           ("Ravo mode: " + *r.ravo_firmware).c_str(), kNoAddress);
    }
    for (const sensors::FoundSensor& f : r.found) {
        list_sensor(session, f);
    }
    // The callback leaves the bar short of full even at the last address (900 in a range of ten).
    // It is filled only after a complete scan, so a cancelled or failed one stays where it
    // stopped.
    if (r.end == sensors::ScanEnd::kDone) {
        SetCtrlValAnsi(panel, res::FIND_PROGRESS, kProgressFull);
    }
    set_status(session, outcome_status(r));
    narrate(session, settings, r);
    // A Modbus answer takes precedence when both kinds were found; when nothing answered, the mode
    // known before the scan is kept.
    if (!r.found.empty()) {
        session.protocol_mode = app::ProtocolMode::kModbus;
    } else if (r.ravo_firmware) {
        session.protocol_mode = app::ProtocolMode::kRavo;
    }
    return r.found_any();
}

}  // namespace

namespace app {

// The address is padded to three places, so 7 and 120 end in the same column in a fixed-width
// font.
std::string found_sensor_label(const sensors::FoundSensor& sensor) {
    return format("%3u    %s", sensor.address, hex_bytes(sensor.reply).c_str());
}

// Cancel starts dimmed because no scan is running yet; Esc is its shortcut key.
void prepare_find_sensor_panel(Session& session) {
    SetCtrlAttributeAnsi(session.panels.find_sensor, res::FIND_CANCEL_BUTTON, ATTR_SHORTCUT_KEY,
                         VAL_ESC_VKEY);
    SetCtrlAttributeAnsi(session.panels.find_sensor, res::FIND_CANCEL_BUTTON, ATTR_DIMMED, 1);
}

}  // namespace app

int show_find_sensor_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                           int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        DisplayPanel(app::session_of(callback_data).panels.find_sensor);
    }
    return 0;
}

int start_sensor_scan(int /*panel*/, int /*control*/, int event, void* callback_data,
                      int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        // The lambda holds the session by reference and returns whether a sensor answered, which
        // is how run_operation learns the outcome.
        app::run_operation(session, kOperationLabel, [&] { return find_sensors(session); });
    }
    return 0;
}

int hide_find_sensor_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                           int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        // The panel is hidden, not discarded, so the found list is still there when it is shown
        // again; the next scan clears it.
        HidePanel(app::session_of(callback_data).panels.find_sensor);
    }
    return 0;
}

int found_sensor_list_callback(int /*panel*/, int /*control*/, int event, void* callback_data,
                               int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_LEFT_DOUBLE_CLICK) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    int address = kNoAddress;
    // A double click does nothing while an operation runs, when no list value can be read, or on
    // the Ravo entry, whose value is kNoAddress. The checks run in this order, so address is
    // compared only after a successful read.
    if (session.operation.busy() ||
        GetCtrlValAnsi(session.panels.find_sensor, res::FIND_FOUND_LISTBOX, &address) != 0 ||
        address == kNoAddress) {
        return 0;
    }
    // The address field holds text, so the number is converted before it is set.
    SetCtrlValAnsi(session.panels.main, res::MAIN_MODBUS_ADDRESS_FIELD,
                   std::to_string(address).c_str());
    return 0;
}

void register_find_sensor_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("show_find_sensor_panel", show_find_sensor_panel);
    registry.add_control("start_sensor_scan", start_sensor_scan);
    registry.add_control("hide_find_sensor_panel", hide_find_sensor_panel);
    // Names its event explicitly because the handler acts on a double click, not on the commit the
    // three controls above wait for.
    registry.add_control("found_sensor_list_callback", found_sensor_list_callback,
                         EVENT_LEFT_DOUBLE_CLICK);
}
