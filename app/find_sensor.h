#pragma once
// The find sensor window: finds the address of a sensor nobody knows. "Find sensor..." beside
// the Modbus address field shows it; Start asks every address of its range on the main
// window's COM port through the address scan (sensors/scan.h) and lists each sensor as it is
// found, with its reply; a double-click on one takes its address into the Modbus address
// field.
//
// The scan runs as the session's operation (app/operation.h): on the window's thread, its
// waits serving the window's events, so the progress bar moves, Cancel and Esc stop it within
// one wait slice (the sensors found so far stay listed), and the main window's operations are
// dimmed meanwhile. The message box tells the range, each sensor's confirming exchange and
// the outcome.
//
//   CallCtrlCallback(session.panels.find_sensor, res::FIND_START_BUTTON, EVENT_COMMIT, 0, 0,
//                    nullptr);  // as a click on Start

#include <string>

#include "sensors/scan.h"

namespace ui {
class CallbackRegistry;
}

namespace app {

class Session;

// The list entry of a found sensor: its address, then its reply in hex.
std::string found_sensor_label(const sensors::FoundSensor& sensor);

// What start-up does once the panels are loaded: the window's Cancel takes Esc and is dimmed
// until a scan runs.
void prepare_find_sensor_panel(Session& session);

}  // namespace app

// Shows the find sensor window (on EVENT_COMMIT).
int show_find_sensor_panel(int panel, int control, int event, void* callback_data, int event_data1,
                           int event_data2);
// Runs the scan over the window's range (on EVENT_COMMIT); nothing when an operation runs.
int start_sensor_scan(int panel, int control, int event, void* callback_data, int event_data1,
                      int event_data2);
// Hides the window; a scan that runs goes on, and the main window's Cancel stops it.
int hide_find_sensor_panel(int panel, int control, int event, void* callback_data, int event_data1,
                           int event_data2);
// Writes the current entry's address into the Modbus address field (on
// EVENT_LEFT_DOUBLE_CLICK); nothing while an operation runs, which may be reading that field.
int found_sensor_list_callback(int panel, int control, int event, void* callback_data,
                               int event_data1, int event_data2);

void register_find_sensor_callbacks(ui::CallbackRegistry& registry);
