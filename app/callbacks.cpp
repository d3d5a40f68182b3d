/*
 * Registers quit_program under its own name in the callback registry.
 */
#include "app/callbacks.h"

#include "app/startup.h"
#include "platform/ui/registry.h"

void register_shell_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("quit_program", quit_program);
}
