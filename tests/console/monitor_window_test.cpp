// The Monitor window (offscreen) against the simulator on a pseudo-terminal, driven through its
// own widgets and read back from its QChart objects: one value axis per unit, a gap where reads
// failed, the latest value of each quantity as a number, Esc and the window's frame ending a
// run, a lost line ridden out, and the export of every sample as the CSV of `fieldprobe watch`.
//
// A run goes on inside the Start click, as every operation does; what the test does meanwhile
// runs from a ticker that the run's waits serve.

#include "console/monitor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QValueAxis>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/session.h"
#include "app/startup.h"
#include "console/console_windows.h"
#include "platform/serial/serial.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/sim/running_sim.h"
#include "tests/support/headless_ui.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/temp_env.h"

namespace {

namespace qt = ui::qt_test;
using sim_test::RunningSim;
using test_support::qt_view;

constexpr int kPort = 5;
constexpr int kQd8TypeChoice = 7;  // the main window's sensor type ring
// A run the test fails to end by itself is cancelled after this many ticks (some 30 s) rather
// than hang.
constexpr int kRunLimitTicks = 1500;

app::Session& session() {
    return test_support::session();
}

// CSV lines split into their cells.
std::vector<std::vector<std::string>> csv_cells(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');) {
            cells.push_back(cell);
        }
        if (!line.empty() && line.back() == ',') {
            cells.emplace_back();
        }
        rows.push_back(cells);
    }
    return rows;
}

double csv_time_ms(const std::string& cell) {
    return static_cast<double>(
        QDateTime::fromString(QString::fromStdString(cell), Qt::ISODateWithMs).toMSecsSinceEpoch());
}

// A quantity's line as drawn: its pieces, oldest first, and the axes they hang on.
struct Drawn {
    std::vector<QLineSeries*> pieces;
    QChart* chart = nullptr;
};

class MonitorWindowTest : public ::testing::Test {
  protected:
    // Times in the window are local: a zone well off UTC (and off any whole hour) tells them
    // from the CSV's UTC. A POSIX rule, so that no zone database is needed.
    static void SetUpTestSuite() {
        setenv("TZ", "FPT-05:30", 1);
        tzset();
    }

    // The simulator, the main window on COM5, and the Monitor window opened by the sensor
    // panel's own button, sampling back to back.
    void open(const std::vector<std::string>& sim_options, int type_choice = 0) {
        sim_.emplace(sim_options);
        ports_.link(kPort, sim_->device());
        session().state_file.clear();
        ASSERT_EQ(app::start_up(session(), &qt_view(), test_support::resource_file()), 0);
        windows_.emplace(session(), qt_view());
        session().windows = &*windows_;
        const int main = session().panels.main;
        SetCtrlValAnsi(main, res::MAIN_COMPORT_FIELD, "5");
        session().com_timeout = 0.2;  // a silent read fails soon
        if (type_choice != 0) {
            SetCtrlValAnsi(main, res::MAIN_SENSOR_TYPE_RING, type_choice);
            CallCtrlCallback(main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);
        }
        DisplayPanel(main);
        qt::process_events();
        const int sensor_panel =
            type_choice == kQd8TypeChoice ? session().panels.QD8 : session().panels.KV42;
        qt::click(qt_view(), sensor_panel, res::SENSOR_MONITOR_BUTTON);
        window_ = windows_->monitor();
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(window_->isVisible());
        child<QSpinBox>("interval")->setValue(0);
    }

    void TearDown() override {
        // The window is a child of the main window's widget, which the next start-up discards.
        session().windows = nullptr;
        windows_.reset();
        ui::initialize(&qt_view());
        qt::process_events();
    }

    template <typename T>
    T* child(const char* name) const {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // The number after the label's colon: "Failed reads: 3 (no reply: 3)" gives 3.
    long counter(const char* name) const {
        const QString t = text(name);
        return t.mid(t.indexOf(':') + 1).section('(', 0, 0).trimmed().toLong();
    }

    // Clicks Start (or does what `begin` does) and returns once the run ended; `during` runs
    // every 20 ms meanwhile and answers true once it has ended the run (or asked it to end).
    bool run_until(const std::function<bool()>& during, const std::function<void()>& begin = {}) {
        bool ended_by_test = false;
        int ticks = 0;
        qt::Ticker ticker(20, [&] {
            if (!ended_by_test && window_->running()) {
                ended_by_test = during();
            }
            if (++ticks == kRunLimitTicks) {
                session().operation.request_cancel();
            }
        });
        if (begin) {
            begin();
        } else {
            QTest::mouseClick(button("start"), Qt::LeftButton);
        }
        qt::process_events();
        return ended_by_test;
    }

    // Every line by its legend name (the quantity's label).
    std::map<std::string, Drawn> drawn() const {
        std::map<std::string, Drawn> lines;
        for (QChartView* view : window_->findChildren<QChartView*>()) {
            for (QAbstractSeries* s : view->chart()->series()) {
                auto* piece = qobject_cast<QLineSeries*>(s);
                EXPECT_NE(piece, nullptr);
                Drawn& d = lines[piece->name().toStdString()];
                d.pieces.push_back(piece);
                EXPECT_TRUE(d.chart == nullptr || d.chart == view->chart());
                d.chart = view->chart();
            }
        }
        return lines;
    }

    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
    std::optional<console::ConsoleWindows> windows_;
    console::MonitorWindow* window_ = nullptr;
};

// The value axis a series hangs on, and its time axis.
QValueAxis* value_axis(QAbstractSeries* s) {
    QValueAxis* found = nullptr;
    for (QAbstractAxis* a : s->attachedAxes()) {
        if (auto* v = qobject_cast<QValueAxis*>(a)) {
            EXPECT_EQ(found, nullptr) << "two value axes";
            found = v;
        }
    }
    return found;
}

QDateTimeAxis* time_axis(QAbstractSeries* s) {
    for (QAbstractAxis* a : s->attachedAxes()) {
        if (auto* t = qobject_cast<QDateTimeAxis*>(a)) {
            return t;
        }
    }
    return nullptr;
}

TEST_F(MonitorWindowTest, EveryQuantityOfAQd8HasTheAxisOfItsUnitADistinctColourAndItsLatestValue) {
    open({"--sensor", "QD8@1"}, kQd8TypeChoice);
    EXPECT_EQ(window_->windowTitle(), "Monitor: QD8");
    EXPECT_EQ(child<QComboBox>("quantities")->currentText(), "All quantities");
    const bool ended = run_until([&] {
        if (counter("samples") < 3) {
            return false;
        }
        QTest::mouseClick(button("stop"), Qt::LeftButton);
        return true;
    });
    ASSERT_TRUE(ended) << "no samples";
    const long samples = counter("samples");
    EXPECT_EQ(counter("good_reads"), samples * 11);
    EXPECT_EQ(counter("failed_reads"), 0);

    // One chart per unit, its one value axis titled by it, every line on the chart of its unit.
    const std::map<std::string, std::string> unit_of = {
        {"Temperature", "°C"},           {"Water content, field 1", "%"},
        {"Water content, field 2", "%"}, {"Water content, field 3", "%"},
        {"Water content, field 4", "%"}, {"Water content, field 5", "%"},
        {"TDR time, field 1", "ps"},     {"TDR time, field 2", "ps"},
        {"TDR time, field 3", "ps"},     {"TDR time, field 4", "ps"},
        {"TDR time, field 5", "ps"}};
    const auto lines = drawn();
    ASSERT_EQ(lines.size(), unit_of.size());
    EXPECT_EQ(window_->findChildren<QChartView*>().size(), 3);
    std::set<QRgb> colours;
    for (const auto& [name, line] : lines) {
        SCOPED_TRACE(name);
        ASSERT_EQ(unit_of.count(name), 1u);
        ASSERT_EQ(line.pieces.size(), 1u);
        QLineSeries* s = line.pieces[0];
        EXPECT_EQ(s->count(), samples);
        QValueAxis* values = value_axis(s);
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values->titleText().toStdString(), unit_of.at(name));
        EXPECT_EQ(line.chart->axes(Qt::Vertical), QList<QAbstractAxis*>{values});
        // The line has its chart's height: its points fill the axis, not a sliver at the bottom.
        double low = s->at(0).y();
        double high = low;
        for (const QPointF& p : s->points()) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        EXPECT_LE(values->min(), low);
        EXPECT_GE(values->max(), high);
        double shown_low = low;
        double shown_high = high;
        for (const auto& [other, other_line] : lines) {
            if (other_line.chart == line.chart) {
                for (const QPointF& p : other_line.pieces[0]->points()) {
                    shown_low = std::min(shown_low, p.y());
                    shown_high = std::max(shown_high, p.y());
                }
            }
        }
        const double span = shown_high - shown_low;
        EXPECT_LE(values->max() - values->min(), std::max(span * 1.2, std::abs(high) * 0.1 + 1))
            << values->min() << ".." << values->max();
        // Time runs along the line, in local time.
        QDateTimeAxis* time = time_axis(s);
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->min().timeSpec(), Qt::LocalTime);
        EXPECT_LE(time->min().toMSecsSinceEpoch(), static_cast<qint64>(s->at(0).x()));
        EXPECT_GE(time->max().toMSecsSinceEpoch(), static_cast<qint64>(s->at(s->count() - 1).x()));
        for (int i = 1; i < s->count(); ++i) {
            EXPECT_GT(s->at(i).x(), s->at(i - 1).x());
        }
        colours.insert(s->pen().color().rgb());
    }
    EXPECT_EQ(colours.size(), lines.size()) << "a colour repeats";

    // The latest values: the full name, the line's colour, and the value the CSV's last row
    // has, with its unit.
    test_support::TempDir dir;
    ASSERT_TRUE(window_->write_csv(dir.path() + "/run.csv"));
    const auto rows = csv_cells(dir.path() + "/run.csv");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(samples) + 1);
    const std::vector<std::string>& last = rows.back();
    ASSERT_EQ(last.size(), 12u);
    const sensors::SensorType& qd8 = *sensors::find_type("QD8");
    for (std::size_t i = 0; i < qd8.quantities.size(); ++i) {
        const std::string row = std::to_string(i);
        const std::string name = text(("name_" + row).c_str()).toStdString();
        SCOPED_TRACE(name);
        EXPECT_EQ(name, qd8.quantities[i].label);
        EXPECT_EQ(text(("value_" + row).c_str()).toStdString(),
                  last[i + 1] + " " + unit_of.at(name));
        const QPixmap swatch = child<QLabel>(("swatch_" + row).c_str())->pixmap();
        ASSERT_EQ(lines.count(name), 1u);
        EXPECT_EQ(swatch.toImage().pixelColor(0, 0), lines.at(name).pieces[0]->pen().color());
    }
    const QDateTime taken =
        QDateTime::fromString(QString::fromStdString(last[0]), Qt::ISODateWithMs);
    ASSERT_TRUE(taken.isValid()) << last[0];
    const QString local = taken.toLocalTime().toString("HH:mm:ss");
    ASSERT_NE(local, taken.toUTC().toString("HH:mm:ss"));
    EXPECT_EQ(text("last_sample"), "Last sample: " + local);
}

// The sensor falls silent for a while (unplugged from the simulated line) and comes back:
// every line breaks over the failed samples, in its own colour on both sides, and the latest
// values say the read failed meanwhile.
TEST_F(MonitorWindowTest, FailedReadsLeaveAGapInEveryLine) {
    open({});
    long good_before = -1;
    long good_after = -1;
    QString shown_while_silent;
    const bool ended = run_until([&] {
        const long samples = counter("samples");
        const long failed = counter("failed_reads");
        if (good_before < 0) {
            if (samples >= 3) {
                good_before = counter("good_reads");
                sim_->command("unplug 1");
            }
            return false;
        }
        if (good_after < 0) {
            // Two whole samples failed: the outage spans more than one point.
            if (failed >= 8) {
                shown_while_silent = text("value_0");
                good_after = counter("good_reads");
                sim_->command("plug KV42@1");
            }
            return false;
        }
        if (counter("good_reads") >= good_after + 12) {
            QTest::mouseClick(button("stop"), Qt::LeftButton);
            return true;
        }
        return false;
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(shown_while_silent, "no reply");
    EXPECT_NE(text("value_0"), "no reply");
    EXPECT_NE(text("failed_reads").indexOf("no reply: " + QString::number(counter("failed_reads"))),
              -1)
        << text("failed_reads").toStdString();

    test_support::TempDir dir;
    ASSERT_TRUE(window_->write_csv(dir.path() + "/run.csv"));
    const auto rows = csv_cells(dir.path() + "/run.csv");
    // When each quantity's reads failed: the sensor may go or come back within a sample.
    const sensors::SensorType& kv42 = *sensors::find_type("KV42");
    std::map<std::string, std::vector<double>> failed_times;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < kv42.quantities.size(); ++i) {
            if (rows[r][i + 1].empty()) {
                failed_times[kv42.quantities[i].label].push_back(csv_time_ms(rows[r][0]));
            }
        }
    }

    const auto lines = drawn();
    ASSERT_EQ(lines.size(), 4u);
    long points = 0;
    for (const auto& [name, line] : lines) {
        SCOPED_TRACE(name);
        ASSERT_GE(failed_times[name].size(), 2u);
        ASSERT_GE(line.pieces.size(), 2u);
        for (QLineSeries* piece : line.pieces) {
            EXPECT_EQ(piece->pen().color(), line.pieces[0]->pen().color());
            points += piece->count();
            // No stroke crosses a failed read.
            const double from = piece->at(0).x();
            const double to = piece->at(piece->count() - 1).x();
            for (double t : failed_times[name]) {
                EXPECT_FALSE(from <= t && t <= to) << "a piece spans a failed read";
            }
        }
    }
    EXPECT_EQ(points, counter("good_reads"));
}

// Enter starts a run, Esc ends it, and Esc again closes the idle window.
TEST_F(MonitorWindowTest, EnterStartsEscStopsTheRunAtOnceAndThenClosesTheWindow) {
    open({});
    const int main = session().panels.main;
    EXPECT_TRUE(button("start")->isEnabled());
    EXPECT_FALSE(button("stop")->isEnabled());
    struct During {
        bool start_enabled = true;
        bool stop_enabled = false;
        bool export_enabled = true;
        bool main_cancel_enabled = false;
        bool monitor_button_enabled = true;
        long samples = -1;
    } during;
    const bool ended = run_until(
        [&] {
            if (counter("samples") < 3) {
                return false;
            }
            during.start_enabled = button("start")->isEnabled();
            during.stop_enabled = button("stop")->isEnabled();
            during.export_enabled = button("export")->isEnabled();
            during.main_cancel_enabled =
                qt::control(qt_view(), main, res::MAIN_CANCEL_BUTTON).enabled;
            during.monitor_button_enabled =
                qt::control(qt_view(), session().panels.KV42, res::SENSOR_MONITOR_BUTTON).enabled;
            during.samples = counter("samples");
            QTest::keyClick(window_, Qt::Key_Escape);
            return true;
        },
        [&] { QTest::keyClick(child<QSpinBox>("interval"), Qt::Key_Return); });
    ASSERT_TRUE(ended);
    EXPECT_FALSE(during.start_enabled);
    EXPECT_TRUE(during.stop_enabled);
    EXPECT_FALSE(during.export_enabled);
    EXPECT_TRUE(during.main_cancel_enabled);
    EXPECT_FALSE(during.monitor_button_enabled);

    // Ended at once: no sample after the one the stop came after, and the port let go.
    EXPECT_EQ(counter("samples"), during.samples);
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(button("start")->isEnabled());
    EXPECT_FALSE(button("stop")->isEnabled());
    EXPECT_EQ(window_->focusWidget(), button("start"));
    EXPECT_TRUE(qt::control(qt_view(), session().panels.KV42, res::SENSOR_MONITOR_BUTTON).enabled);
    const std::string box = test_support::message_box_text();
    EXPECT_EQ(box.rfind("Monitoring the KV42: ", 0), 0u) << box;
    EXPECT_NE(box.find("Address 1 on COM5, a sample every 0 s.\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\nSamples: " + std::to_string(during.samples) + ", "), std::string::npos)
        << box;
    EXPECT_NE(box.find("Cancelled by the user."), std::string::npos) << box;

    QTest::keyClick(window_, Qt::Key_Escape);
    qt::process_events();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(session().operation.busy());
}

// The frame's ✕ during a run stops it; the window keeps the samples, and the program knows they
// were never exported.
TEST_F(MonitorWindowTest, ClosingTheWindowStopsTheRunAndItsSamplesCountAsUnsaved) {
    open({});
    EXPECT_EQ(windows_->unsaved_work(), "");
    const bool ended = run_until([&] {
        if (counter("samples") < 2) {
            return false;
        }
        window_->close();
        return true;
    });
    ASSERT_TRUE(ended);
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_FALSE(window_->isVisible());
    const long samples = counter("samples");
    EXPECT_EQ(windows_->unsaved_work(), "- the Monitor's samples of the KV42 (" +
                                            std::to_string(samples) +
                                            " samples) are not exported.\n");
    // Opened again for the same sensor: the last run is still there to export.
    qt::click(qt_view(), session().panels.KV42, res::SENSOR_MONITOR_BUTTON);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(counter("samples"), samples);
    EXPECT_TRUE(button("export")->isEnabled());
}

// Presses `button` on the question the window asks next.
void answer_question(QMessageBox::StandardButton button, QString* question) {
    qt::at(0, [button, question] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answer_question(button, question);
            return;
        }
        *question = box->text();
        box->button(button)->click();
    });
}

// Another sensor's Monitor... would start the window afresh: samples never exported are
// given up only when the user says so.
TEST_F(MonitorWindowTest, AnotherSensorAsksBeforeSamplesNeverExportedAreDropped) {
    open({});
    ASSERT_TRUE(run_until([&] {
        if (counter("samples") < 2) {
            return false;
        }
        QTest::mouseClick(button("stop"), Qt::LeftButton);
        return true;
    }));
    const long samples = counter("samples");
    const int main = session().panels.main;
    SetCtrlValAnsi(main, res::MAIN_SENSOR_TYPE_RING, kQd8TypeChoice);
    CallCtrlCallback(main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);
    qt::process_events();

    QString question;
    answer_question(QMessageBox::Cancel, &question);
    qt::click(qt_view(), session().panels.QD8, res::SENSOR_MONITOR_BUTTON);
    EXPECT_EQ(question.toStdString(), "The samples of the KV42 (" + std::to_string(samples) +
                                          " samples) are not exported. Discard them and "
                                          "monitor the QD8?");
    EXPECT_EQ(window_->windowTitle(), "Monitor: KV42");
    EXPECT_EQ(counter("samples"), samples);
    EXPECT_TRUE(button("export")->isEnabled());

    answer_question(QMessageBox::Discard, &question);
    qt::click(qt_view(), session().panels.QD8, res::SENSOR_MONITOR_BUTTON);
    EXPECT_EQ(window_->windowTitle(), "Monitor: QD8");
    EXPECT_EQ(counter("samples"), 0);
    EXPECT_FALSE(button("export")->isEnabled());
    EXPECT_EQ(windows_->unsaved_work(), "");
    EXPECT_EQ(window_->findChildren<QChartView*>().size(), 3);
}

// Answers the export's file dialog with `path`, as a user typing it and pressing Save would.
void answer_file_dialog(const QString& path) {
    qt::at(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            answer_file_dialog(path);
            return;
        }
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();  // Save, with the name typed in
    });
}

TEST_F(MonitorWindowTest, ExportIsOfferedOnceARunHasSamplesAndWritesEverySample) {
    open({"--fault", "silent:0.3", "--seed", "5"});
    EXPECT_FALSE(button("export")->isEnabled());
    const bool ended = run_until([&] {
        if (counter("samples") < 8) {
            return false;
        }
        QTest::mouseClick(button("stop"), Qt::LeftButton);
        return true;
    });
    ASSERT_TRUE(ended);
    const long samples = counter("samples");
    const long failed = counter("failed_reads");
    EXPECT_GT(failed, 0);
    ASSERT_TRUE(button("export")->isEnabled());

    test_support::TempDir dir;
    const std::string path = dir.path() + "/run.csv";
    answer_file_dialog(QString::fromStdString(path));
    QTest::mouseClick(button("export"), Qt::LeftButton);
    qt::process_events();
    EXPECT_EQ(text("status").toStdString(), "Exported to " + path + ".");
    EXPECT_EQ(windows_->unsaved_work(), "");

    const auto rows = csv_cells(path);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(samples) + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_utc", "temperature", "vwc", "permittivity",
                                                 "counts"}));
    long empty = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 5u) << r;
        EXPECT_EQ(rows[r][0].size(), std::string("2026-03-14T09:26:53.589Z").size()) << rows[r][0];
        EXPECT_EQ(rows[r][0].back(), 'Z');
        for (std::size_t c = 1; c < rows[r].size(); ++c) {
            empty += rows[r][c].empty() ? 1 : 0;
        }
    }
    EXPECT_EQ(empty, failed);

    // A folder that is not there: said in the window and in the message box, with the path
    // (as the dialog made it whole).
    answer_file_dialog(QString::fromStdString(dir.path() + "/no/such/folder/run.csv"));
    QTest::mouseClick(button("export"), Qt::LeftButton);
    qt::process_events();
    const QString status = text("status");
    EXPECT_TRUE(status.startsWith("The CSV file could not be written to /") &&
                status.endsWith("/no/such/folder/run.csv."))
        << status.toStdString();
    const std::string box = test_support::message_box_text();
    EXPECT_EQ(box.rfind("Error: the CSV file could not be written to /", 0), 0u) << box;
    EXPECT_NE(box.find("/no/such/folder/run.csv\n"), std::string::npos) << box;
    EXPECT_EQ(windows_->unsaved_work(), "");
}

// The simulator goes away under a run (its pty closes, as a pulled adapter's device does) and
// another comes up behind the same COM number: the failed reads are counted, the message box
// tells of the loss and the return, and sampling goes on by itself.
TEST_F(MonitorWindowTest, ALostLineIsToldAndSamplingResumesWhenItIsBack) {
    open({});
    long good_before_loss = -1;
    const bool ended = run_until([&] {
        const long good = counter("good_reads");
        if (good_before_loss < 0) {
            if (counter("samples") >= 3) {
                good_before_loss = good;
                sim_.reset();
            }
            return false;
        }
        if (sim_ == std::nullopt && counter("failed_reads") > 0) {
            sim_.emplace(std::vector<std::string>{});
            ports_.relink(kPort, sim_->device());
            return false;
        }
        if (sim_ != std::nullopt && good > good_before_loss + 8) {
            QTest::mouseClick(button("stop"), Qt::LeftButton);
            return true;
        }
        return false;
    });
    ASSERT_TRUE(ended);
    EXPECT_GT(counter("failed_reads"), 0);
    const std::string box = test_support::message_box_text();
    EXPECT_NE(box.find("trying again once a second.\n"), std::string::npos) << box;
    EXPECT_NE(box.find("COM5 is back; sampling goes on.\n"), std::string::npos) << box;
    EXPECT_FALSE(serial::is_open(kPort));
}

}  // namespace
