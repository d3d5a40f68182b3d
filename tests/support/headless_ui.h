#pragma once
// The application's panels without a window: what the exchange tests need so that the
// Modbus routines find their message box and the advanced settings panel.

#include <string>

namespace test_support {

// The resource file of the source tree, the one the programs ship.
const char* resource_file();

// Starts the application headless on that file (app::start_up with no view); returns
// start_up's result. The shared state is reset on the way.
int start_headless_ui();

// What the main panel's message box shows now.
std::string message_box_text();

}  // namespace test_support
