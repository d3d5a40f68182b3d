#pragma once
// What SavePanelStateAnsi (ui.h) does not say through its result: why a save failed, in
// words a technician can act on.
//
//   if (SavePanelStateAnsi(panel, file, 1) != 0) {
//       tell(ui::last_state_file_error());  // "cannot write /home/.../mainstate.set.tmp: ..."
//   }

#include <cstddef>
#include <optional>
#include <string>

namespace ui {

// The whole of a file the window keeps its state in (the panel state, the window's place), or
// nothing when it cannot be read, is no regular file or holds more than `max_bytes`: no such
// file we wrote is larger. A FIFO or a device in its place would block the start (or the quit)
// for as long as nobody writes to it, so the open does not wait and only a regular file is
// read.
std::optional<std::string> read_state_file(const std::string& path, std::size_t max_bytes);

// Puts `content` in place of the file at `path` in one step: written beside it, flushed to
// disk and moved over it, so that a crash leaves the old file or the new one whole, and
// whatever stood at the name (a FIFO nobody reads) is replaced rather than opened. False when
// it could not, with last_state_file_error() saying why.
bool write_state_file(const std::string& path, const std::string& content);

// A sentence about the last failed save, naming the file and the system's reason; empty
// after a save that worked.
std::string last_state_file_error();

}  // namespace ui
