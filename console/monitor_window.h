#pragma once
// The Monitor window: the quantities of one sensor sampled at an interval by the monitor engine
// on the COM port and at the address of the main window, drawn live against local time, with
// the latest value of each quantity as a number, counters of good and failed reads, and an
// export as the CSV that `fieldprobe watch` writes. Each sensor panel's "Monitor..." button
// opens it for that panel's sensor.
//
// The lines are drawn in one small chart per unit, stacked over a shared time axis: a water
// content in % and a TDR time in ps never share a scale, so each keeps the full height of its
// own chart. A failed read ends a line's segment, so an outage shows as a gap.
//
// A run is the session's operation (app/operation.h): it holds the port for its whole length,
// the main window's operations are dimmed meanwhile, and the engine's waits, between samples
// too, serve the window, so Stop, Esc, the window's frame and the main window's Cancel end it
// at once.
//
//   console::MonitorWindow window(session, main_window);
//   window.show_type(*sensors::find_type("QD8"));   // shown, every quantity chosen
//   ... the user presses Start; Stop or Esc ends the run; Export CSV... writes it ...

#include <QWidget>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sensors/catalogue.h"
#include "sensors/monitor.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace app {
class Session;
}

namespace console {

// A line keeps its newest points on a long run: beyond this and a quarter more, the oldest go
// in one batch, so a run of days neither grows without bound nor trims at every sample. The
// export keeps every sample.
inline constexpr std::size_t kMaxChartPoints = 20000;

class MonitorWindow : public QWidget {
    Q_OBJECT

  public:
    MonitorWindow(app::Session& session, QWidget* parent);
    ~MonitorWindow() override;
    MonitorWindow(const MonitorWindow&) = delete;
    MonitorWindow& operator=(const MonitorWindow&) = delete;

    // Makes the window the one of `type`: another type than the last starts afresh, after
    // asking when the last run's samples were never exported; the same type keeps its last run.
    // Returns false, changing nothing, while a run goes on or when the user keeps the last run.
    bool show_type(const sensors::SensorType& type);

    [[nodiscard]] const sensors::SensorType* type() const { return type_; }
    [[nodiscard]] bool running() const { return running_; }
    // "the Monitor's samples of the KV42 (120 samples) are not exported"; empty when the last
    // run had none or they were exported since.
    [[nodiscard]] std::string unsaved_work() const;

    // The last run as CSV, the header and every row; false when there is none or the file could
    // not be written.
    bool write_csv(const std::string& path) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Chart;
    struct Line;
    class Observer;

    void start();
    void stop();
    void export_csv();
    bool run();
    // One chart per unit and one row of latest values per quantity, all empty.
    void build_view(const std::vector<const sensors::Quantity*>& quantities);
    void add_sample(const sensors::Sample& sample);
    void show_counters(const sensors::MonitorTally& tally);
    void show_controls();
    void set_status(const QString& text);
    void fit_axes();
    [[nodiscard]] std::vector<const sensors::Quantity*> chosen_quantities() const;

    app::Session& session_;
    const sensors::SensorType* type_ = nullptr;
    bool running_ = false;
    bool operation_busy_ = false;  // any operation of the session, ours or another's

    // The last run: its quantities in the order of the CSV columns, its rows, and whether they
    // were exported since it ended.
    std::vector<const sensors::Quantity*> quantities_;
    std::string rows_;
    std::size_t samples_ = 0;
    bool exported_ = false;

    std::vector<std::unique_ptr<Chart>> charts_;
    std::vector<std::unique_ptr<Line>> lines_;
    double first_ms_ = 0;  // the time axis starts at the oldest point drawn
    double last_ms_ = 0;

    QSpinBox* interval_ = nullptr;
    QComboBox* choice_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* samples_text_ = nullptr;
    QLabel* good_text_ = nullptr;
    QLabel* failed_text_ = nullptr;
    QLabel* status_text_ = nullptr;
    QLabel* last_sample_text_ = nullptr;
    QVBoxLayout* charts_layout_ = nullptr;
    QWidget* charts_box_ = nullptr;
    QVBoxLayout* values_layout_ = nullptr;
    QWidget* values_box_ = nullptr;
};

}  // namespace console
