#pragma once
// The Monitor window: the quantities of one sensor sampled at an interval by the monitor
// engine on the COM port and at the address of the main window, drawn live against time,
// with counters of good and failed reads, and exported as the CSV that `fieldprobe watch`
// writes. Each sensor panel's "Monitor..." button opens it for that panel's sensor.
//
// A run is the session's operation (app/operation.h): it holds the port for its whole length,
// the main window's operations are dimmed meanwhile, and the waits of the engine, between
// samples too, serve the window, so Stop, Close, Cancel and Quit end it at once.
//
//   CallCtrlCallback(session.panels.KV42, res::SENSOR_MONITOR_BUTTON, EVENT_COMMIT, 0, 0, 0);
//   const int monitor = app::monitor_panel(session);   // shown, for the KV42
//   SetCtrlValAnsi(monitor, res::MONITOR_INTERVAL, 0);
//   CallCtrlCallback(monitor, res::MONITOR_START_BUTTON, EVENT_COMMIT, 0, 0, 0);  // until Stop

#include <string>
#include <vector>

#include "sensors/catalogue.h"

namespace ui {
class CallbackRegistry;
}

namespace res {

inline constexpr int MONITOR_PANEL = 13;
// On every sensor panel, beside "Read all".
inline constexpr int SENSOR_MONITOR_BUTTON = 150;

// Monitor panel.
inline constexpr int MONITOR_INTERVAL = 2;
inline constexpr int MONITOR_QUANTITY_LIST = 4;
inline constexpr int MONITOR_START_BUTTON = 5;
inline constexpr int MONITOR_STOP_BUTTON = 6;
inline constexpr int MONITOR_EXPORT_BUTTON = 7;
inline constexpr int MONITOR_CLOSE_BUTTON = 8;
inline constexpr int MONITOR_CHART = 9;
inline constexpr int MONITOR_SAMPLES_TEXT = 10;
inline constexpr int MONITOR_GOOD_TEXT = 11;
inline constexpr int MONITOR_FAILED_TEXT = 12;
inline constexpr int MONITOR_STATUS_TEXT = 13;

}  // namespace res

namespace app {

class Session;

// What the window keeps between its callbacks; the session owns it once the window was
// first opened.
struct MonitorWindow {
    int panel = 0;
    const sensors::SensorType* type = nullptr;
    bool running = false;
    // The last run: its quantities, in the order of the CSV columns, and its rows.
    std::vector<const sensors::Quantity*> quantities;
    std::string rows;
};

// The Monitor panel's handle; 0 until it was first opened.
int monitor_panel(const Session& session);

// The last run as CSV, the header and every row; false when the file could not be written.
bool write_monitor_csv(const Session& session, const std::string& path);

void register_monitor_window_callbacks(ui::CallbackRegistry& registry);

}  // namespace app
