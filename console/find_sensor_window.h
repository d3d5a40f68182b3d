#pragma once
// The find sensor window: finds the address of a sensor nobody knows. Start asks every address
// of the range on the main window's COM port through the address scan (sensors/scan.h) and
// lists each sensor as it is found, with its reply. Taking a sensor (double-click, Enter on
// it, or "Use address") writes its address into the main window's Modbus address field and
// closes the window, so the technician is back where the next read takes that address.
// "Registers..." opens the Registers window on the selected sensor's address (the main
// window's when none is selected), to look at any register of it.
//
// The scan runs as the session's operation: on the window's thread, its waits serving the
// window's events, so the progress bar moves and Cancel or Esc stop it within one wait slice
// (the sensors found so far stay listed). Esc closes the window when nothing runs.
//
//   console::FindSensorWindow window(session, main_window);
//   window.show();   // a fresh opening: an empty list, unless a scan runs

#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace app {
class Session;
}
namespace sensors {
struct FoundSensor;
struct ScanResult;
}  // namespace sensors

namespace console {

class FindSensorWindow : public QWidget {
    Q_OBJECT

  public:
    FindSensorWindow(app::Session& session, QWidget* parent);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void start_scan();
    // The body of the operation: true when a sensor answered.
    bool run_scan();
    void list_result(const sensors::ScanResult& result);
    void add_sensor(const sensors::FoundSensor& sensor);
    void take_current();
    void show_registers();
    void operation_changed(bool running);
    void set_status(const QString& text);

    app::Session& session_;
    bool scanning_ = false;  // the running operation is this window's scan
    QSpinBox* first_ = nullptr;
    QSpinBox* last_ = nullptr;
    QSpinBox* reply_window_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* found_ = nullptr;
    QPushButton* use_address_ = nullptr;
    QPushButton* registers_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace console
