#pragma once
// Failures the user must hear of even though no callback shows them in the message box: a
// resource file that cannot be loaded, window values that were not saved at Quit.
//
//   app::report_failure("cannot load the panels from " + file + ": " + why);
//   // stderr: "fieldprobe-console: cannot load the panels from ...: ..."
//   // and, with a window up, a dialog that waits until the user has read it.

#include <string>

namespace ui {
class View;
}

namespace app {

// One line on stderr, prefixed with the program's name, and the error dialog of the view the
// panels are shown in, when there is one (the command line has none: stderr is where its
// user looks).
void report_failure(const std::string& text);
// The same with the dialog on `view` (null: none), for failures before any panel is loaded.
void report_failure(const std::string& text, ui::View* view);

}  // namespace app
