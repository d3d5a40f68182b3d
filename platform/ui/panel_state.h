#pragma once
// What SavePanelStateAnsi (ui.h) does not say through its result: why a save failed, in
// words a technician can act on.
//
//   if (SavePanelStateAnsi(panel, file, 1) != 0) {
//       tell(ui::last_state_file_error());  // "cannot write /home/.../mainstate.set.tmp: ..."
//   }

#include <string>

namespace ui {

// A sentence about the last failed save, naming the file and the system's reason; empty
// after a save that worked.
std::string last_state_file_error();

}  // namespace ui
