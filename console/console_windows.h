#pragma once
// The console program's windows beyond the resource file's panels, made when first opened and
// kept until the program ends, so that a window opened again shows its last run. Each is a
// separate top-level window over the main window, and a Qt child of it: discarding the main
// panel takes them along, and whichever of the two goes first, none is deleted twice.
//
//   console::ConsoleWindows windows(session, view);
//   session.windows = &windows;    // the main window's buttons now open them

#include <QPointer>
#include <string>

#include "app/windows.h"

class QWidget;

namespace app {
class Session;
}
namespace ui {
class QtView;
}

namespace console {

class FindSensorWindow;
class MonitorWindow;
class CommissionWindow;
class RegistersWindow;

class ConsoleWindows : public app::Windows {
  public:
    ConsoleWindows(app::Session& session, ui::QtView& view);
    ~ConsoleWindows() override;
    ConsoleWindows(const ConsoleWindows&) = delete;
    ConsoleWindows& operator=(const ConsoleWindows&) = delete;

    void show_find_sensor() override;
    void show_monitor(const sensors::SensorType& type) override;
    void show_commission() override;
    void show_registers(std::optional<int> address) override;
    [[nodiscard]] std::string unsaved_work() const override;

    // Null until first opened; the tests reach the windows here.
    [[nodiscard]] FindSensorWindow* find_sensor() const;
    [[nodiscard]] MonitorWindow* monitor() const;
    [[nodiscard]] CommissionWindow* commission() const;
    [[nodiscard]] RegistersWindow* registers() const;

  private:
    // The main window, once loaded: the windows stay above it and close with it.
    [[nodiscard]] QWidget* main_window() const;

    app::Session& session_;
    ui::QtView& view_;
    // Null once their parent took them along.
    QPointer<FindSensorWindow> find_sensor_;
    QPointer<MonitorWindow> monitor_;
    QPointer<CommissionWindow> commission_;
    QPointer<RegistersWindow> registers_;
};

}  // namespace console
