#include "app/windows.h"

#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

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

}  // namespace

void register_window_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("show_find_sensor_panel", show_find_sensor_panel);
}

}  // namespace app
