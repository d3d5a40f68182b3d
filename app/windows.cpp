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

}  // namespace

void register_window_callbacks(ui::CallbackRegistry& registry) {
    (void)registry;
    (void)windows_of;
}

}  // namespace app
