// An operation in the real Qt window (offscreen) against a sensor that never answers: the
// window keeps serving while the read waits, every control that would start another
// operation is dimmed, Cancel, Esc and Quit end the wait and leave the port closed. What the
// test does meanwhile is driven by the window's own timer, so that it happens only if the wait
// serves the window; the read's time-out is long enough that only a cancel or quit that does
// not work lets it run out. How fast the window answers is printed, not asserted: a loaded
// machine may take its time, and speed is the benchmarks' business.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/console.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/serial/serial.h"
#include "platform/ui/model.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

namespace qt = ui::qt_test;
using Clock = std::chrono::steady_clock;
using test_support::qt_view;

constexpr int kPort = 5;
// The read's time-out: a wait that only a cancel or quit ends, since no loaded machine delays
// the test's timer that long. A working cancel ends it long before, so it costs nothing.
constexpr double kLongWait = 20.0;
// Ticks of the window's timer (every 20 ms) the test waits for once the sensor has the request
// (the read is then waiting): each is served by that wait.
constexpr int kTicksBeforeActing = 5;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

app::Session& session() {
    return test_support::session();
}

std::string message_box() {
    return test_support::message_box_text();
}

class OperationQtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link_ = ports_.link(kPort, pty_.slave_path());
        session().state_file = state_dir_.path() + "/mainstate.set";
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        SetCtrlValAnsi(session().panels.main, res::MAIN_COMPORT_FIELD, "5");
        session().com_timeout = kLongWait;
        DisplayPanel(session().panels.main);
        qt::process_events();
    }
    void TearDown() override {
        ui::initialize(&qt_view());
        qt::process_events();
    }

    // The KV42 panel's temperature button (the panel start-up shows).
    static int kv42() { return session().panels.KV42; }
    static constexpr int kTemperatureButton = 40;
    static constexpr int kVwcButton = 41;

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    test_support::TempDir state_dir_;
    std::string link_;
};

struct Observed {
    std::vector<Clock::time_point> ticks;
    bool start_text_shown = false;
    bool busy_shown = false;
    bool cancel_enabled = false;
    std::vector<std::string> enabled_operation_controls;
    std::string message_box_after_second_click;
};

// The controls that start an operation, by panel and id, with a name for the failure text.
std::vector<std::pair<std::pair<int, int>, std::string>> operation_controls() {
    const app::Panels& p = session().panels;
    return {
        {{p.main, res::MAIN_PROGRAM_ADDRESS_BUTTON}, "Program address"},
        {{p.main, res::MAIN_SWITCH_TO_MODBUS_BUTTON}, "Switch to Modbus"},
        {{p.main, res::MAIN_SWITCH_TO_RAVO_BUTTON}, "Switch to Ravo"},
        {{p.main, res::MAIN_SEARCH_PORTS_BUTTON}, "Search ports"},
        {{p.main, res::MAIN_MODBUS_ADDRESS_FIELD}, "Modbus address"},
        {{p.main, res::MAIN_COMPORT_FIELD}, "COM port"},
        {{p.main, res::MAIN_SENSOR_TYPE_RING}, "Sensor type"},
        {{p.KV42, 41}, "KV42 VWC"},
        {{p.KV42, res::SENSOR_READ_ALL_BUTTON}, "KV42 Read all"},
    };
}

void observe_during_wait(Observed& seen) {
    seen.start_text_shown = message_box().starts_with("Reading temperature from KVR42");
    seen.busy_shown =
        !qt::control(qt_view(), session().panels.main, res::MAIN_BUSY_TEXT).text.empty();
    seen.cancel_enabled =
        qt::control(qt_view(), session().panels.main, res::MAIN_CANCEL_BUTTON).enabled;
    for (const auto& [where, name] : operation_controls()) {
        if (qt::control(qt_view(), where.first, where.second).enabled) {
            seen.enabled_operation_controls.push_back(name);
        }
    }
}

enum class CancelBy { kButton, kEscape };

class CancelTest : public OperationQtTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(CancelTest, TheWindowServesDuringTheWaitAndCancelEndsItAtOnce) {
    test_support::ScriptedPeer silent(pty_, test_support::Script().read_modbus_request());
    Observed seen;
    int ticks_in_wait = 0;
    Clock::time_point cancelled_at;
    qt::Ticker ticker(20, [&] {
        seen.ticks.push_back(Clock::now());
        if (silent.reads().empty() || ticks_in_wait == kTicksBeforeActing) {
            return;
        }
        if (++ticks_in_wait == 1) {
            observe_during_wait(seen);
        }
        if (ticks_in_wait < kTicksBeforeActing) {
            return;
        }
        // A click on another read button starts nothing (it is dimmed, and would be refused).
        qt::click(qt_view(), kv42(), kVwcButton);
        seen.message_box_after_second_click = message_box();
        cancelled_at = Clock::now();
        if (GetParam() == CancelBy::kButton) {
            qt::click(qt_view(), session().panels.main, res::MAIN_CANCEL_BUTTON);
        } else {
            qt::press_escape(qt_view(), session().panels.main);
        }
    });

    const Clock::time_point clicked = Clock::now();
    qt::click(qt_view(), kv42(), kTemperatureButton);
    const Clock::time_point unwound = Clock::now();

    ASSERT_EQ(ticks_in_wait, kTicksBeforeActing) << "the wait never served the window's timer";
    EXPECT_TRUE(seen.start_text_shown);
    EXPECT_TRUE(seen.busy_shown);
    EXPECT_TRUE(seen.cancel_enabled);
    EXPECT_EQ(seen.enabled_operation_controls, std::vector<std::string>{});
    EXPECT_TRUE(seen.message_box_after_second_click.starts_with("Reading temperature from KVR42"))
        << seen.message_box_after_second_click;
    // The cancel, not the time-out, ended the read: the transcript says so.
    EXPECT_TRUE(message_box().ends_with("\nCancelled by the user.\n")) << message_box();

    Clock::duration longest{};
    Clock::time_point last = clicked;
    for (auto t : seen.ticks) {
        if (t >= clicked && t <= unwound) {
            longest = std::max(longest, t - last);
            last = t;
        }
    }
    std::printf("cancel unwound after %.1f ms; longest timer gap %.1f ms over %zu ticks\n",
                ms(unwound - cancelled_at), ms(longest), seen.ticks.size());

    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(qt::control(qt_view(), kv42(), res::KV42_TEMPERATURE).text, "");
    EXPECT_TRUE(qt::control(qt_view(), kv42(), kVwcButton).enabled);
    EXPECT_FALSE(qt::control(qt_view(), session().panels.main, res::MAIN_CANCEL_BUTTON).enabled);
    // Only the one request went out: the second click queued nothing behind the wait.
    silent.stop();
    EXPECT_EQ(silent.reads().size(), 1u);
    EXPECT_EQ(silent.received().size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(ButtonAndEscape, CancelTest,
                         ::testing::Values(CancelBy::kButton, CancelBy::kEscape));

TEST_F(OperationQtTest, QuitDuringAWaitEndsTheProgramAtOnceAndSavesTheState) {
    test_support::ScriptedPeer silent(pty_, test_support::Script().read_modbus_request());
    SetCtrlValAnsi(session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "17");
    // Quitting stops the read: the window asks first, and the answer here is yes.
    qt::DialogWatch yes(qt::DialogWatch::Answer::kYes);
    Clock::time_point quit_at;
    int ticks_in_wait = 0;
    qt::Ticker ticker(20, [&] {
        if (silent.reads().empty() || ++ticks_in_wait != kTicksBeforeActing) {
            return;
        }
        quit_at = Clock::now();
        qt::click(qt_view(), session().panels.main, res::MAIN_QUIT_BUTTON);
    });
    const int result = qt::run_with_click(qt_view(), kv42(), kTemperatureButton);
    const Clock::time_point ended = Clock::now();

    ASSERT_NE(quit_at, Clock::time_point{}) << "the wait never served the window's timer";
    EXPECT_EQ(result, 0);
    ASSERT_EQ(yes.texts().size(), 1u);
    EXPECT_NE(yes.texts()[0].find("Temperature (KV42) is running: quitting stops it."),
              std::string::npos)
        << yes.texts()[0];
    // The quit, not the time-out, ended the read.
    EXPECT_TRUE(message_box().ends_with("\nCancelled by the user.\n")) << message_box();
    std::printf("quit ended the loop after %.1f ms\n", ms(ended - quit_at));
    EXPECT_FALSE(serial::is_open(kPort));
    struct stat st {};
    EXPECT_EQ(::stat(session().state_file.c_str(), &st), 0) << "state not saved";
    // The next start finds the address typed before the quit.
    ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    char address[8] = {};
    GetCtrlValAnsi(session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, address, sizeof address);
    EXPECT_STREQ(address, "17");
}

TEST_F(OperationQtTest, TheWindowComesBackAtItsPlaceAndSize) {
    SetPanelPos(session().panels.main, 40, 70);
    qt::resize_window(qt_view(), session().panels.main, 980, 640);
    qt::click(qt_view(), session().panels.main, res::MAIN_QUIT_BUTTON);

    ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    const ui::Panel* main = ui::find_panel(session().panels.main);
    EXPECT_EQ(main->geometry.top, 40);
    EXPECT_EQ(main->geometry.left, 70);
    EXPECT_EQ(main->geometry.height, 640);
    EXPECT_EQ(main->geometry.width, 980);
    // Laid out for that size, not the resource's.
    EXPECT_EQ(qt::control(qt_view(), session().panels.main, res::MAIN_CANCEL_BUTTON).geometry.top,
              640 - 30);
}

TEST_F(OperationQtTest, TabRunsRowByRowThroughTheSensorPanelWithNoHiddenStop) {
    SetCtrlValAnsi(session().panels.main, res::MAIN_SENSOR_TYPE_RING, 7);
    CallCtrlCallback(session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0,
                     nullptr);
    qt::process_events();
    const int qd8 = session().panels.QD8;
    const int main = session().panels.main;
    qt::focus(qt_view(), main, res::MAIN_SENSOR_TYPE_RING);
    const std::vector<std::pair<int, int>> expected = {
        {qd8, res::SENSOR_READ_ALL_BUTTON},
        {qd8, res::SENSOR_MONITOR_BUTTON},
        {qd8, 40},
        {qd8, res::QD8_TEMPERATURE},
        {qd8, 41},
        {qd8, res::QD8_VWC_FIELD[0]},
        {qd8, 46},
        {qd8, res::QD8_TIME_FIELD[0]},
        {qd8, 42},
        {qd8, res::QD8_VWC_FIELD[1]},
        {qd8, 47},
        {qd8, res::QD8_TIME_FIELD[1]},
        {qd8, 43},
        {qd8, res::QD8_VWC_FIELD[2]},
        {qd8, 48},
        {qd8, res::QD8_TIME_FIELD[2]},
        {qd8, 44},
        {qd8, res::QD8_VWC_FIELD[3]},
        {qd8, 49},
        {qd8, res::QD8_TIME_FIELD[3]},
        {qd8, 45},
        {qd8, res::QD8_VWC_FIELD[4]},
        {qd8, 50},
        {qd8, res::QD8_TIME_FIELD[4]},
        {main, res::MAIN_NEW_ADDRESS_FIELD},
        {main, res::MAIN_PROGRAM_ADDRESS_BUTTON},
        {main, res::MAIN_SWITCH_TO_MODBUS_BUTTON},
        {main, res::MAIN_SWITCH_TO_RAVO_BUTTON},
        {main, res::MAIN_QUIT_BUTTON},
        {main, res::MAIN_COMMISSION_BUTTON},
        {main, res::MAIN_SAVE_LOG_BUTTON},
    };
    for (const auto& want : expected) {
        EXPECT_EQ(qt::focus_after_tab(qt_view(), main), want)
            << "expected panel " << want.first << " control " << want.second;
    }
}

TEST_F(OperationQtTest, EnterOnAFocusedButtonPressesIt) {
    test_support::ScriptedPeer silent(pty_, test_support::Script().read_modbus_request());
    session().com_timeout = 0.1;
    qt::press_enter(qt_view(), kv42(), kTemperatureButton);
    EXPECT_TRUE(message_box().starts_with("Reading temperature from KVR42")) << message_box();
}

TEST_F(OperationQtTest, UnitsAndHintsComeFromTheCatalogue) {
    const int gx4 = session().panels.GX4;
    EXPECT_EQ(qt::control(qt_view(), gx4, res::GX4_EC + res::kUnitLabelOffset).text, "\u00b5S/cm");
    EXPECT_EQ(qt::control(qt_view(), kv42(), res::KV42_TEMPERATURE + res::kUnitLabelOffset).text,
              "\u00b0C");
    EXPECT_EQ(qt::control(qt_view(), gx4, 41).tooltip,
              "Reads register 1: EC value = raw \u00b5S/cm");
    EXPECT_EQ(qt::control(qt_view(), kv42(), kTemperatureButton).tooltip,
              "Reads register 0: Temperature = (raw - 10000) / 100 \u00b0C");
    app::refresh_status(session());  // as the COM field's commit does
    const std::string status =
        qt::control(qt_view(), session().panels.main, res::MAIN_STATUS_TEXT).text;
    EXPECT_EQ(status, "COM5 9600 8E1 | Protocol: unknown | " + link_);
}

TEST_F(OperationQtTest, NoDecorationCrossesAControlOfASensorPanel) {
    for (int panel : session().panels.sensor_panels()) {
        const ui::Panel* p = ui::find_panel(panel);
        for (const ui::Control& line : p->controls) {
            if (line.desc.kind != ui::ControlKind::kDecoration) {
                continue;
            }
            for (const ui::Control& c : p->controls) {
                if (c.desc.kind == ui::ControlKind::kDecoration) {
                    continue;
                }
                const ui::Geometry& a = line.geometry;
                const ui::Geometry& b = c.geometry;
                const bool crosses = a.top < b.top + b.height && b.top < a.top + a.height &&
                                     a.left < b.left + b.width && b.left < a.left + a.width;
                EXPECT_FALSE(crosses)
                    << p->title << ": line " << line.desc.id << " crosses control " << c.desc.id;
            }
        }
    }
}

}  // namespace
