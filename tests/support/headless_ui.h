#pragma once
// The application's panels without a window, and the one session the tests of this process
// share: what the exchange tests need so that the operations find their message box, the
// advanced settings panel and the state they pass on.
//
//   ASSERT_EQ(test_support::start_headless_ui(), 0);
//   test_support::session().com_timeout = 0.2;
//   ... press a button ...
//   EXPECT_EQ(test_support::message_box_text(), expected);

#include <string>

#include "app/session.h"

namespace test_support {

// The resource file of the source tree, the one the programs ship.
const char* resource_file();

// The session every test of this process starts the application with.
app::Session& session();

// Starts the application headless on that file (app::start_up with no view and the test
// session, its state file cleared); returns start_up's result.
int start_headless_ui();

// What the main panel's message box shows now.
std::string message_box_text();

}  // namespace test_support
