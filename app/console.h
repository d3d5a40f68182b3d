#pragma once
// What the window shows beyond the specified operations, all of it toolkit-free: the units
// and hints from the sensor catalogue, the status bar, the Cancel button, the log's "Save
// log...", and the main window's place on the screen kept between runs.

#include <string>

namespace ui {
class CallbackRegistry;
}

namespace app {

class Session;

// Units beside the value fields, tooltips on the read buttons (register, scaling, unit) and
// on the sensor type entries (what each type measures), the Esc key on Cancel and on the
// dialogs' Close, and the status bar as it stands.
void annotate_panels(Session& session);

// The status bar: the COM port's device, the line settings in use and the protocol the
// sensor last answered in, and where it answers after a confirmed "Program address".
std::string status_text(const Session& session);
void refresh_status(Session& session);

// Where the main window's place is kept, beside the state file; empty without a state file.
std::string window_place_file(const Session& session);
void save_window_place(const Session& session);
// Puts the main window where it was, when the file (a regular file only) holds a place that
// is no smaller than the window may be made; a size larger than both the screen and the
// resource's shrinks to the larger of those.
void recall_window_place(const Session& session);

// The log as a text file (UTF-8); false when it could not be written.
bool write_log(const Session& session, const std::string& path);

void register_console_callbacks(ui::CallbackRegistry& registry);

}  // namespace app
