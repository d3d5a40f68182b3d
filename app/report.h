#pragma once
// Failures the user must hear of even though no callback shows them in the message box: a
// resource file that cannot be loaded, window values that were not saved at Quit.
//
//   app::report_failure("cannot load the panels from " + file + ": " + why);
//   // stderr: "fieldprobe-console: cannot load the panels from ...: ..."
//   // and, with a window up, a dialog that waits until the user has read it.

#include <string>

namespace app {

// One line on stderr, prefixed with the program's name, and the view's error dialog when
// there is a view (the command line has none: stderr is where its user looks).
void report_failure(const std::string& text);

}  // namespace app
