// The Monitor window in the real Qt window (offscreen) against the simulator on a
// pseudo-terminal: the chart fills with the simulator's readings, the counters count good and
// failed reads, Stop, Close and the window's frame end the run with the port closed, the main
// window's operations are dimmed while a run holds the port, a lost line is ridden out, and
// the export writes the CSV that `fieldprobe watch` writes.
//
// A run goes on inside the Start click, as every operation does; what the test does meanwhile
// runs from a ticker that the run's waits serve.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/monitor_window.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/serial/serial.h"
#include "platform/ui/model.h"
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
constexpr std::size_t kKv42Quantities = 4;
// A run the test fails to end by itself is cancelled after this many ticks (some 20 s) rather
// than hang.
constexpr int kRunLimitTicks = 1000;

app::Session& session() {
    return test_support::session();
}

int monitor() {
    return app::monitor_panel(session());
}

// The number after the label's colon: "Failed reads: 3 (no reply: 3)" gives 3.
long counter(int control) {
    char text[200] = {};
    GetCtrlAttributeAnsi(monitor(), control, ATTR_LABEL_TEXT, text, sizeof text);
    const char* colon = std::strchr(text, ':');
    return colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : -1;
}

std::string label(int panel, int control) {
    return qt::control(qt_view(), panel, control).text;
}

const ui::Control& chart_model() {
    return *ui::find_panel(monitor())->find(res::MONITOR_CHART);
}

// The controls of the main window that start an operation, and the sensor panel's.
std::vector<std::pair<int, int>> operation_controls() {
    const app::Panels& p = session().panels;
    return {{p.main, res::MAIN_PROGRAM_ADDRESS_BUTTON}, {p.main, res::MAIN_SWITCH_TO_RAVO_BUTTON},
            {p.main, res::MAIN_COMPORT_FIELD},          {p.main, res::MAIN_SENSOR_TYPE_RING},
            {p.KV42, res::SENSOR_READ_ALL_BUTTON},      {p.KV42, res::SENSOR_MONITOR_BUTTON}};
}

int enabled_operation_controls() {
    int n = 0;
    for (const auto& [panel, control] : operation_controls()) {
        n += qt::control(qt_view(), panel, control).enabled ? 1 : 0;
    }
    return n;
}

class MonitorWindowQtTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& sim_options) {
        sim_.emplace(sim_options);
        ports_.link(kPort, sim_->device());
        session().state_file.clear();
        ASSERT_EQ(app::start_up(session(), &qt_view(), test_support::resource_file()), 0);
        SetCtrlValAnsi(session().panels.main, res::MAIN_COMPORT_FIELD, "5");
        session().com_timeout = 0.2;  // a silent read fails soon
        DisplayPanel(session().panels.main);
        qt::process_events();
        qt::click(qt_view(), session().panels.KV42, res::SENSOR_MONITOR_BUTTON);
        ASSERT_GT(monitor(), 0);
        SetCtrlValAnsi(monitor(), res::MONITOR_INTERVAL, 0);
    }

    void TearDown() override {
        ui::initialize(&qt_view());
        qt::process_events();
    }

    // Clicks Start and returns once the run ended; `during` runs every 20 ms meanwhile and
    // answers true once it has ended the run (or asked it to end).
    bool run_until(const std::function<bool()>& during) {
        bool ended_by_test = false;
        int ticks = 0;
        qt::Ticker ticker(20, [&] {
            if (!ended_by_test && session().operation.busy()) {
                ended_by_test = during();
            }
            if (++ticks == kRunLimitTicks) {
                session().operation.request_cancel();
            }
        });
        qt::click(qt_view(), monitor(), res::MONITOR_START_BUTTON);
        return ended_by_test;
    }

    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

enum class EndBy { kStopButton, kCloseButton, kWindowFrame };

class EndRun : public MonitorWindowQtTest, public ::testing::WithParamInterface<EndBy> {};

TEST_P(EndRun, TheChartFillsFromTheSimulatorWhileTheMainWindowWaitsAndTheRunEndsAtOnce) {
    start({});
    const int main = session().panels.main;
    ASSERT_TRUE(qt::panel(qt_view(), monitor()).visible);
    EXPECT_EQ(qt::panel(qt_view(), monitor()).text, "Monitor: KV42");
    EXPECT_EQ(enabled_operation_controls(), static_cast<int>(operation_controls().size()));
    struct During {
        int enabled_operation_controls = -1;
        bool start_enabled = true;
        bool stop_enabled = false;
        bool cancel_enabled = false;
        long samples = 0;
    } during;

    const bool ended = run_until([&] {
        const qt::Shown chart = qt::control(qt_view(), monitor(), res::MONITOR_CHART);
        if (chart.series_points.size() != kKv42Quantities || chart.series_points[3] < 5) {
            return false;
        }
        during.enabled_operation_controls = enabled_operation_controls();
        during.start_enabled = qt::control(qt_view(), monitor(), res::MONITOR_START_BUTTON).enabled;
        during.stop_enabled = qt::control(qt_view(), monitor(), res::MONITOR_STOP_BUTTON).enabled;
        during.cancel_enabled = qt::control(qt_view(), main, res::MAIN_CANCEL_BUTTON).enabled;
        during.samples = counter(res::MONITOR_SAMPLES_TEXT);
        switch (GetParam()) {
            case EndBy::kStopButton:
                qt::click(qt_view(), monitor(), res::MONITOR_STOP_BUTTON);
                break;
            case EndBy::kCloseButton:
                qt::click(qt_view(), monitor(), res::MONITOR_CLOSE_BUTTON);
                break;
            case EndBy::kWindowFrame:
                qt::close_window(qt_view(), monitor());
                break;
        }
        return true;
    });

    ASSERT_TRUE(ended) << "the chart did not fill";
    EXPECT_EQ(during.enabled_operation_controls, 0);
    EXPECT_FALSE(during.start_enabled);
    EXPECT_TRUE(during.stop_enabled);
    EXPECT_TRUE(during.cancel_enabled);
    // Ended at once: no sample after the one the stop came after.
    qt::process_events();
    const long samples = counter(res::MONITOR_SAMPLES_TEXT);
    EXPECT_EQ(samples, during.samples);
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(qt::panel(qt_view(), monitor()).visible, GetParam() == EndBy::kStopButton);

    const qt::Shown chart = qt::control(qt_view(), monitor(), res::MONITOR_CHART);
    EXPECT_EQ(chart.items, (std::vector<std::string>{"Temperature (°C)", "Water content (VWC) (%)",
                                                     "Permittivity (relative)", "Counts"}));
    EXPECT_EQ(chart.series_points, std::vector<int>(kKv42Quantities, static_cast<int>(samples)));
    EXPECT_TRUE(chart.time_axis);
    EXPECT_TRUE(chart.points_in_view);
    EXPECT_NE(chart.value_axis_title.find("°C"), std::string::npos) << chart.value_axis_title;
    // A line along time, not points stacked at one instant.
    const auto& points = chart_model().series[0].points;
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_GT(points[i].time, points[i - 1].time);
    }
    EXPECT_EQ(counter(res::MONITOR_GOOD_TEXT), samples * static_cast<long>(kKv42Quantities));
    EXPECT_EQ(counter(res::MONITOR_FAILED_TEXT), 0);

    EXPECT_EQ(enabled_operation_controls(), static_cast<int>(operation_controls().size()));
    EXPECT_FALSE(qt::control(qt_view(), main, res::MAIN_CANCEL_BUTTON).enabled);
    EXPECT_TRUE(qt::control(qt_view(), monitor(), res::MONITOR_START_BUTTON).enabled);
    EXPECT_FALSE(qt::control(qt_view(), monitor(), res::MONITOR_STOP_BUTTON).enabled);
}

std::string end_name(const ::testing::TestParamInfo<EndBy>& info) {
    switch (info.param) {
        case EndBy::kStopButton:
            return "StopButton";
        case EndBy::kCloseButton:
            return "CloseButton";
        case EndBy::kWindowFrame:
            break;
    }
    return "WindowFrame";
}

INSTANTIATE_TEST_SUITE_P(StopCloseFrame, EndRun,
                         ::testing::Values(EndBy::kStopButton, EndBy::kCloseButton,
                                           EndBy::kWindowFrame),
                         end_name);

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

TEST_F(MonitorWindowQtTest, CountsGoodAndFailedReadsAndExportsTheRunAsCsv) {
    start({"--fault", "silent:0.3", "--seed", "5"});
    const bool ended = run_until([] {
        if (counter(res::MONITOR_SAMPLES_TEXT) < 8) {
            return false;
        }
        qt::click(qt_view(), monitor(), res::MONITOR_STOP_BUTTON);
        return true;
    });
    ASSERT_TRUE(ended);
    qt::process_events();

    const long samples = counter(res::MONITOR_SAMPLES_TEXT);
    const long good = counter(res::MONITOR_GOOD_TEXT);
    const long failed = counter(res::MONITOR_FAILED_TEXT);
    EXPECT_GT(good, 0);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(good + failed, samples * static_cast<long>(kKv42Quantities));
    EXPECT_NE(
        label(monitor(), res::MONITOR_FAILED_TEXT).find("no reply: " + std::to_string(failed)),
        std::string::npos)
        << label(monitor(), res::MONITOR_FAILED_TEXT);
    // A failed read draws no point.
    long drawn = 0;
    for (int n : qt::control(qt_view(), monitor(), res::MONITOR_CHART).series_points) {
        drawn += n;
    }
    EXPECT_EQ(drawn, good);

    test_support::TempDir dir;
    const std::string path = dir.path() + "/run.csv";
    ASSERT_TRUE(app::write_monitor_csv(session(), path));
    const auto rows = csv_cells(path);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(samples) + 1);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"time", "temperature", "vwc", "permittivity", "counts"}));
    long empty = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), kKv42Quantities + 1) << r;
        EXPECT_EQ(rows[r][0].size(), std::string("2026-03-14T09:26:53.589Z").size()) << rows[r][0];
        EXPECT_EQ(rows[r][0].back(), 'Z');
        for (std::size_t c = 1; c < rows[r].size(); ++c) {
            empty += rows[r][c].empty() ? 1 : 0;
        }
    }
    EXPECT_EQ(empty, failed);
    EXPECT_FALSE(app::write_monitor_csv(session(), dir.path() + "/no/such/folder/run.csv"));
}

// The simulator goes away under a run (its pty closes, as a pulled adapter's device does)
// and another comes up behind the same COM number: the failed reads are counted and the
// chart goes on by itself.
TEST_F(MonitorWindowQtTest, ALostLineIsCountedAndSamplingResumesWhenItIsBack) {
    start({});
    long drawn_before_loss = -1;
    const bool ended = run_until([&] {
        const long samples = counter(res::MONITOR_SAMPLES_TEXT);
        const long good = counter(res::MONITOR_GOOD_TEXT);
        if (drawn_before_loss < 0) {
            if (samples >= 3) {
                drawn_before_loss = good;
                sim_.reset();
            }
            return false;
        }
        if (sim_ == std::nullopt && counter(res::MONITOR_FAILED_TEXT) > 0) {
            sim_.emplace(std::vector<std::string>{});
            ports_.relink(kPort, sim_->device());
            return false;
        }
        if (sim_ != std::nullopt && good > drawn_before_loss + 8) {
            qt::click(qt_view(), monitor(), res::MONITOR_STOP_BUTTON);
            return true;
        }
        return false;
    });
    ASSERT_TRUE(ended);
    EXPECT_GT(counter(res::MONITOR_FAILED_TEXT), 0);
    const std::string box = test_support::message_box_text();
    EXPECT_NE(box.find("trying again once a second"), std::string::npos) << box;
    EXPECT_NE(box.find("COM5 is back"), std::string::npos) << box;
    EXPECT_FALSE(serial::is_open(kPort));
}

}  // namespace
