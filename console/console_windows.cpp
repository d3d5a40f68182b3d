/*
 * Makes the program's extra windows on demand and hands them to the session through the
 * app::Windows interface. Each show function creates its window if the QPointer is null, which is
 * so before the first opening and again after Qt has destroyed the window with its parent; it then
 * brings the window to the front. The session and the view are held by reference and must outlive
 * this object. Unsaved work is collected from the Monitor and Commission windows only.
 */
#include "console/console_windows.h"

#include <QWidget>

#include "app/session.h"
#include "console/commission_window.h"
#include "console/find_sensor_window.h"
#include "console/monitor_window.h"
#include "console/registers_window.h"
#include "platform/ui/qt/qt_view.h"

namespace console {
namespace {

// Brings a window to the front, shown, with the keyboard.
void present(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

ConsoleWindows::ConsoleWindows(app::Session& session, ui::QtView& view)
    : session_(session), view_(view) {}

// A QPointer turns null when its widget is destroyed, so a window already gone with the main panel
// makes its delete a no-op.
ConsoleWindows::~ConsoleWindows() {
    delete find_sensor_.data();
    delete monitor_.data();
    delete commission_.data();
    delete registers_.data();
}

FindSensorWindow* ConsoleWindows::find_sensor() const {
    return find_sensor_;
}

MonitorWindow* ConsoleWindows::monitor() const {
    return monitor_;
}

CommissionWindow* ConsoleWindows::commission() const {
    return commission_;
}

RegistersWindow* ConsoleWindows::registers() const {
    return registers_;
}

QWidget* ConsoleWindows::main_window() const {
    // With no main panel loaded this gives null, and a window made then has no Qt parent; only the
    // destructor above frees it.
    return session_.panels.main != 0 ? view_.panel_widget(session_.panels.main) : nullptr;
}

void ConsoleWindows::show_find_sensor() {
    if (find_sensor_ == nullptr) {
        find_sensor_ = new FindSensorWindow(session_, main_window());
    }
    present(*find_sensor_);
}

void ConsoleWindows::show_monitor(const sensors::SensorType& type) {
    if (monitor_ == nullptr) {
        monitor_ = new MonitorWindow(session_, main_window());
    }
    // Refused while a run goes on or when its samples are kept: the last run shows.
    monitor_->show_type(type);
    present(*monitor_);
}

void ConsoleWindows::show_commission() {
    if (commission_ == nullptr) {
        commission_ = new CommissionWindow(session_, main_window());
    }
    present(*commission_);
}

void ConsoleWindows::show_registers(std::optional<int> address) {
    if (registers_ == nullptr) {
        registers_ = new RegistersWindow(session_, main_window());
    }
    // Runs on every call, also for a window that is already open, so a new address reaches it
    // before it comes to the front.
    registers_->open_for(address);
    present(*registers_);
}

std::string ConsoleWindows::unsaved_work() const {
    std::string lines;
    // A window never opened, or gone with its parent, adds nothing.
    if (monitor_ != nullptr) {
        if (const std::string monitor = monitor_->unsaved_work(); !monitor.empty()) {
            lines += "- " + monitor + ".\n";
        }
    }
    if (commission_ != nullptr) {
        if (const std::string commission = commission_->unsaved_work(); !commission.empty()) {
            lines += "- " + commission + ".\n";
        }
    }
    return lines;
}

}  // namespace console
