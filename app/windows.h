#pragma once
// The windows of the console program that are not panels of the resource file (Find sensor,
// Monitor, Commission, Registers): plain Qt windows that live in console/, a layer above this one.
// The main window's buttons reach them through this interface, which the console program sets on
// its session; the command line sets none, and the buttons then only say so.
//
//   console::ConsoleWindows windows(session);   // console/console_windows.h
//   session.windows = &windows;
//   CallCtrlCallback(session.panels.main, res::MAIN_FIND_SENSOR_BUTTON, EVENT_COMMIT, 0, 0, 0);

#include <optional>
#include <string>

namespace sensors {
struct SensorType;
}
namespace ui {
class CallbackRegistry;
}

namespace app {

class Windows {
  public:
    virtual ~Windows() = default;
    virtual void show_find_sensor() = 0;
    // The Monitor window for the sensor type of the panel whose "Monitor..." was pressed.
    virtual void show_monitor(const sensors::SensorType& type) = 0;
    virtual void show_commission() = 0;
    // The Registers window polling `address`; none: the main window's Modbus address.
    virtual void show_registers(std::optional<int> address) = 0;
    // What would be lost if the program ended now (a commissioning report or a monitor run
    // not saved), one line each ("- the report of ... is not saved\n"); empty when nothing
    // would.
    [[nodiscard]] virtual std::string unsaved_work() const = 0;
};

// The buttons of the main window and the sensor panels that open these windows.
void register_window_callbacks(ui::CallbackRegistry& registry);

}  // namespace app
