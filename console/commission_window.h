#pragma once
// The Commission window: new sensors connected one after another on the main window's COM
// port, each moved from the factory address to the next free one, checked and read, through
// the same engine as `fieldprobe commission`. A large status line says what to do next
// ("Connect sensor 4 of 12"), a table fills with the sensors done, failed ones too, and the
// report is saved as the command line's CSV or as a page to sign (PDF).
//
// The run is the session's operation: it stays in Start's handler while the serial layer's
// wait hook serves the window, so Cancel and Esc stop it at once and the main window's
// operations are dimmed meanwhile. The settings are remembered between runs of the program.
//
//   console::CommissionWindow window(session, main_window);
//   window.show();                      // Start, and the table fills
//   if (!window.unsaved_work().empty()) ask_before_quitting();

#include <QWidget>
#include <functional>
#include <string>

#include "app/commission_report.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace app {
class Session;
}

namespace console {

class CommissionTableModel;

class CommissionWindow : public QWidget {
    Q_OBJECT

  public:
    // Where to save a report: a path, or empty when the technician declined. A file dialog
    // by default; tests answer it themselves.
    using ChooseFile = std::function<QString(const QString& title, const QString& suggested_name,
                                             const QString& filter)>;

    CommissionWindow(app::Session& session, QWidget* parent);
    ~CommissionWindow() override;
    CommissionWindow(const CommissionWindow&) = delete;
    CommissionWindow& operator=(const CommissionWindow&) = delete;

    void set_choose_file(ChooseFile choose) { choose_file_ = std::move(choose); }

    // One line ending in a line break when the last run's rows are in no saved report; empty
    // otherwise.
    [[nodiscard]] std::string unsaved_work() const;
    [[nodiscard]] const app::CommissionRecord& record() const { return record_; }

    // The report as a page to sign; false when the file could not be written.
    bool write_pdf(const QString& path) const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    class Narrator;

    void start();
    void run(const sensors::SensorType& type, int port);
    void save_csv();
    void save_pdf();
    void save(const QString& title, const QString& suggested_name, const QString& filter,
              const std::function<bool(const QString&)>& write);
    // Whether the technician lets the unsaved rows of the last run go (asks only when there
    // are such rows).
    bool may_drop_rows(const QString& action);
    void operation_changed(bool running);
    void show_status(const std::string& cp1252);
    void type_changed();
    void load_settings();
    void save_settings() const;
    [[nodiscard]] const sensors::SensorType* chosen_type() const;

    app::Session& session_;
    app::CommissionRecord record_;
    bool running_ = false;  // this window's run is the session's operation
    bool saved_ = true;     // the rows are in a report saved since the last one came
    ChooseFile choose_file_;

    QComboBox* type_ = nullptr;
    QSpinBox* first_ = nullptr;
    QSpinBox* count_ = nullptr;
    QSpinBox* factory_ = nullptr;
    QSpinBox* reply_window_ = nullptr;
    QLineEdit* site_ = nullptr;
    QLineEdit* customer_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    CommissionTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* save_csv_ = nullptr;
    QPushButton* save_pdf_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace console
