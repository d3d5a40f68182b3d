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

int show_commission_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                          int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    if (Windows* windows = windows_of(callback_data)) {
        windows->show_commission();
    } else {
        session_of(callback_data)
            .message_box_replace("The Commission window is part of fieldprobe-console only\n");
    }
    return 0;
}

}  // namespace

void register_window_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("show_commission_panel", show_commission_panel);
}

}  // namespace app
