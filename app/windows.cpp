/*
 * Connects buttons of the panels to the window interface that the session may carry. A callback
 * acts on a commit event only, finds the session through its callback data, and then either calls
 * the matching Windows method or, when the session has no windows, writes a line to the message
 * box. Callbacks return 0 in either case.
 */
#include "app/windows.h"

#include "app/sensor_panels.h"
#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"

namespace app {
namespace {

// Without the console program (the command line's `invoke`) there is no window to open.
Windows* windows_of(void* callback_data) {
    return session_of(callback_data).windows;
}

int show_find_sensor_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                           int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    if (Windows* windows = windows_of(callback_data)) {
        windows->show_find_sensor();
    } else {
        session_of(callback_data)
            .message_box_append(
                "Find sensor... is a window of fieldprobe-console; here, fieldprobe scan does "
                "it.\n");
    }
    return 0;
}

// Every sensor panel's "Monitor...": the window for that panel's sensor type.
int open_monitor(int panel, int /*control*/, int event, void* callback_data, int /*event_data1*/,
                 int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    Session& session = session_of(callback_data);
    Windows* windows = windows_of(callback_data);
    if (windows == nullptr) {
        session.message_box_append("The Monitor window opens in fieldprobe-console only.\n");
        return 0;
    }
    // The button passes only its panel handle, so the sensor type is found backwards: each type's
    // resource id is turned into this session's handle and compared with the panel. A panel that
    // belongs to no type opens nothing.
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        if (session.panels.by_resource(panel_of(type)) == panel) {
            windows->show_monitor(type);
        }
    }
    return 0;
}

int show_commission_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                          int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    if (Windows* windows = windows_of(callback_data)) {
        windows->show_commission();
    } else {
        session_of(callback_data)
            .message_box_append(
                "The Commission window opens in fieldprobe-console only; here, "
                "fieldprobe commission does it.\n");
    }
    return 0;
}

}  // namespace

// The strings are the names by which panels of the resource file refer to their callbacks.
// Start-up calls this after clearing the registry and before loading the panels, because a panel
// naming an unregistered callback is refused.
void register_window_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("show_find_sensor_panel", show_find_sensor_panel);
    registry.add_control("open_monitor", open_monitor);
    registry.add_control("show_commission_panel", show_commission_panel);
}

}  // namespace app
