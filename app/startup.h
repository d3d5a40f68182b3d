#pragma once
// Start-up and quit of the program, shared by the window and the command line.

#include <string>

namespace ui {
class View;
}
namespace app {
class Session;
}

inline constexpr const char* kResourceFileName = "Fieldprobe_Console.uir";
inline constexpr const char* kStateFileName = "mainstate.set";

namespace app {

// Where the resource file is: in the data folder beside the program's folder
// (<program dir>/../share/fieldprobe when installed), then next to the program (the build
// tree). Empty when it is in neither.
std::string find_resource_file();

// $XDG_CONFIG_HOME/fieldprobe/mainstate.set (the folder is created); empty when there is no
// home to put it in.
std::string default_state_file();

// Fills the callback registry with every callback of the program, each bound to `session`.
void register_callbacks(Session& session);

// Start-up up to the point where the window would be shown: the session back to its start
// values (its state file and windows kept), run-time set-up with `view` (null: headless), the
// eleven panels, the recalled state (when the session names a state file), the cleared message box,
// the sensor-type ring's callback and the child panels' attributes. 0 on success, -1 when the
// run-time or a panel fails; nothing is shown then, and *why (when given) says what was wrong
// with the resource file.
int start_up(Session& session, ui::View* view, const std::string& resource_file,
             std::string* why = nullptr);

// The whole program: start_up, show the main panel, run the event loop until quit, discard
// the main panel. 0 after a normal end, -1 when start-up failed: the user is told why, with
// the file's name, on stderr and in a dialog of the view.
int run_program(Session& session, ui::View* view, const std::string& resource_file);

// Whether the program may end now: when an operation runs or a window holds work not saved
// (app::Windows::unsaved_work), the user is asked first, the reasons listed.
bool may_quit(const Session& session);

}  // namespace app

int quit_program(int panel, int control, int event, void* callback_data, int event_data1,
                 int event_data2);
