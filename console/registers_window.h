#pragma once
// The Registers window: any block of any Modbus device on the main window's COM port, polled
// live. The technician picks a table (holding, input, coils, discrete), the first register, how
// many values, their format (u16, s16, hex, u32, s32, f32) and word order, the interval and the
// Modbus address (the main window's, unless opened for another); Start reads the block with one
// request at every interval until Stop, and the table shows each value's register, its raw
// words in hex and the value formatted. Editing a value of a holding register or a coil writes
// it, after a question, and reads the block back. Counters of the exchanges, the failed ones by
// cause, and the last error in words tell how the line is doing.
//
// Polling is the session's operation (app/operation.h): the main window's operations are dimmed
// meanwhile and Quit asks first; the waits between reads serve the window, so Stop, Esc and the
// window's frame end it at once. A write asked for while polling goes out between two reads.
// The settings are remembered between runs of the program.
//
//   console::RegistersWindow window(session, main_window);
//   window.open_for(std::nullopt);   // the main window's address
//   ... Start; a cell edited and confirmed is written; Stop or Esc ends the polling ...

#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sensors/registers.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace app {
class Session;
}

namespace console {

class RegistersModel;

class RegistersWindow : public QWidget {
    Q_OBJECT

  public:
    RegistersWindow(app::Session& session, QWidget* parent);
    ~RegistersWindow() override;
    RegistersWindow(const RegistersWindow&) = delete;
    RegistersWindow& operator=(const RegistersWindow&) = delete;

    // Takes `address` (none: the main window's Modbus address field, when it holds one) unless
    // polling goes on, which keeps the address it polls.
    void open_for(std::optional<int> address);

    [[nodiscard]] bool polling() const { return polling_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Exchanges so far: requests sent, those answered, and the failed ones by cause.
    struct Counters {
        unsigned requests = 0;
        unsigned ok = 0;
        std::map<std::string, unsigned> failed;
    };
    struct Edit {
        int row = 0;
        std::string text;  // CP1252, as typed
    };

    void start();
    void stop();
    // The body of the operation: true when a read was answered.
    bool poll();
    // One read of the block into the table; false when it failed.
    bool read_block();
    // Asks, writes and reads back the edit waiting, if any; true when it was written.
    bool write_edit();
    // A cell's new text: written between two reads while polling, else as an operation of its
    // own.
    void edit_requested(int row, const std::string& text);
    void count(const modbus::Result& result, double timeout);
    void show_counters();
    void show_controls();
    void set_status(const QString& text);
    [[nodiscard]] sensors::RegisterBlock chosen_block() const;
    [[nodiscard]] bool writable() const;
    void load_settings();
    void save_settings() const;

    app::Session& session_;
    bool polling_ = false;
    bool writing_ = false;         // a write of its own, outside polling
    bool operation_busy_ = false;  // any operation of the session, ours or another's
    // What the table shows: the block read and the address it was read from.
    sensors::RegisterBlock shown_;
    unsigned shown_address_ = 0;
    int port_ = 0;
    std::optional<Edit> edit_;
    Counters counters_;
    std::string last_error_;  // the cause of the last failed read; empty after a good one

    QComboBox* table_choice_ = nullptr;
    QSpinBox* first_ = nullptr;
    QSpinBox* count_ = nullptr;
    QComboBox* format_ = nullptr;
    QComboBox* order_ = nullptr;
    QDoubleSpinBox* interval_ = nullptr;
    QSpinBox* address_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* requests_text_ = nullptr;
    QLabel* ok_text_ = nullptr;
    QLabel* failed_text_ = nullptr;
    QLabel* last_read_text_ = nullptr;
    QLabel* last_error_text_ = nullptr;
    QLabel* status_text_ = nullptr;
    QTableView* view_ = nullptr;
    RegistersModel* model_ = nullptr;
};

}  // namespace console
