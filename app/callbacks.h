#pragma once
// Registration of the application shell's callbacks.

namespace ui {
class CallbackRegistry;
}

void register_shell_callbacks(ui::CallbackRegistry& registry);
