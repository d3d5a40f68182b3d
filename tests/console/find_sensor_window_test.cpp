// The find sensor window under the offscreen platform, driven through its own widgets, against
// the simulator on a pseudo-terminal: a scan lists exactly the sensors of its range, Esc,
// Cancel or the close box mid-scan stop it with what was found (and no address is taken
// meanwhile), Esc when idle closes, taking a sensor writes its address into the main window
// and closes, a fresh opening is empty, and a sensor in Ravo mode says what to do instead.

#include "console/find_sensor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/narration.h"
#include "app/operation.h"
#include "app/scan_narration.h"
#include "app/session.h"
#include "app/startup.h"
#include "console/console_windows.h"
#include "modbus/frame.h"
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
using test_support::qt_view;

constexpr int kPort = 7;
// Wide enough for a simulator thread on a loaded machine; the scan's speed is the benchmark's.
constexpr int kWindowMs = 30;

app::Session& session() {
    return test_support::session();
}

std::string message_box() {
    return test_support::message_box_text();
}

std::string address_field() {
    return qt::control(qt_view(), session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD).text;
}

std::string entry_for(unsigned address, uint16_t value) {
    const std::vector<uint16_t> registers{value};
    return app::found_sensor_label(
        {address, {}, modbus::build_read_reply(static_cast<uint8_t>(address), registers)});
}

class FindSensorWindowTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& sim_options) {
        sim_.emplace(sim_options);
        ports_.link(kPort, sim_->device());
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        windows_.emplace(session(), qt_view());
        session().windows = &*windows_;
        SetCtrlValAnsi(session().panels.main, res::MAIN_COMPORT_FIELD,
                       std::to_string(kPort).c_str());
        session().com_timeout = 0.3;  // the confirmation's time-out is not what is tested
        DisplayPanel(session().panels.main);
        qt::process_events();
        open();
    }
    // As the technician opens it: "Find sensor..." in the main window.
    void open() {
        qt::click(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON);
        ASSERT_NE(windows_->find_sensor(), nullptr);
        ASSERT_TRUE(window()->isVisible());
        widget<QSpinBox>("reply_window")->setValue(kWindowMs);
    }
    void TearDown() override {
        session().windows = nullptr;
        windows_.reset();
        ui::initialize(&qt_view());
        qt::process_events();
    }

    console::FindSensorWindow* window() const { return windows_->find_sensor(); }
    template <typename W>
    W* widget(const char* name) const {
        W* w = window()->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QListWidget* list() const { return widget<QListWidget>("found_list"); }
    std::string status() const { return widget<QLabel>("status")->text().toStdString(); }

    void set_range(int first, int last) {
        widget<QSpinBox>("first_address")->setValue(first);
        widget<QSpinBox>("last_address")->setValue(last);
    }
    // Returns once the scan has ended: it runs inside the click.
    void scan() { QTest::mouseClick(widget<QPushButton>("start_button"), Qt::LeftButton); }

    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int row = 0; row < list()->count(); ++row) {
            out.push_back(list()->item(row)->text().toStdString());
        }
        return out;
    }
    // The sequence a real double-click produces: press, release, double-click, release.
    void double_click(int row) const {
        QWidget* viewport = list()->viewport();
        const QPoint at = list()->visualItemRect(list()->item(row)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        qt::process_events();
    }
    static void press(QWidget* at, Qt::Key key) {
        QTest::keyClick(at, key);
        qt::process_events();
    }

    test_support::PortFolder ports_;
    std::optional<sim_test::RunningSim> sim_;
    std::optional<console::ConsoleWindows> windows_;
};

// The window is a Qt child of the main window: the main panel may go first (a restart, a test's
// teardown), and the windows' owner must not delete it a second time.
TEST_F(FindSensorWindowTest, TheMainPanelMayGoBeforeTheWindows) {
    start({"--sensor", "KV42@1"});
    ui::initialize(&qt_view());
    qt::process_events();
    EXPECT_EQ(windows_->find_sensor(), nullptr);
    windows_.reset();
}

TEST_F(FindSensorWindowTest, AScanListsExactlyTheSensorsOfItsRange) {
    start({"--sensor", "KV42@1", "--sensor", "GX4@12", "--sensor", "LW3@14", "--set", "1:0=12100",
           "--set", "12:0=2345"});
    set_range(1, 13);  // the sensor at 14 is outside

    scan();

    EXPECT_EQ(listed(), (std::vector<std::string>{entry_for(1, 12100), entry_for(12, 2345)}));
    const QProgressBar* bar = widget<QProgressBar>("progress");
    EXPECT_EQ(bar->maximum(), 13);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(status().starts_with("2 found; 13 addresses asked")) << status();
    EXPECT_TRUE(message_box().starts_with("Searching COM7 for sensors at addresses 1 to 13"))
        << message_box();
    const std::string request_12 =
        hex_bytes(modbus::build_request(12, modbus::kReadHoldingRegisters, 0, 1));
    EXPECT_NE(message_box().find("Address 12:\nPC     --> Sensor: " + request_12 + "\n"),
              std::string::npos)
        << message_box();
    EXPECT_NE(message_box().find("\n2 sensors found; 13 addresses asked in "), std::string::npos)
        << message_box();
    EXPECT_TRUE(widget<QPushButton>("start_button")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("cancel_button")->isEnabled());
    EXPECT_EQ(window()->focusWidget(), widget<QPushButton>("start_button"));
    EXPECT_FALSE(serial::is_open(kPort));
}

// A sensor slower than the reply window is listed all the same, and the transcript says it
// answered late and how to find such a sensor at once.
TEST_F(FindSensorWindowTest, ASensorSlowerThanTheWindowIsListedAndSaidToBeLate) {
    start({"--sensor", "KV42@5", "--response-delay", "5:110", "--set", "5:0=12100"});
    set_range(4, 7);

    scan();

    EXPECT_EQ(listed(), std::vector<std::string>{entry_for(5, 12100)});
    EXPECT_NE(message_box().find("Address 5 answered after the reply window of 30 ms; asked again "
                                 "with the time-out, it is listed. A wider reply window finds "
                                 "such a sensor at once."),
              std::string::npos)
        << message_box();
}

// What the window showed, and what a take of an address did, while the scan ran.
struct DuringScan {
    bool start_enabled = true;
    bool cancel_enabled = false;
    bool main_find_enabled = true;
    std::vector<std::string> listed;
    std::string field_after_take;
    bool visible_after_take = false;
    std::string status_after_take;
};

enum class StopBy { kEscape, kCancelButton, kCloseBox };

class StopScan : public FindSensorWindowTest, public ::testing::WithParamInterface<StopBy> {};

TEST_P(StopScan, StopsAtOnceKeepsWhatWasFoundAndTakesNoAddressMeanwhile) {
    start({"--sensor", "KV42@2", "--sensor", "GX4@240", "--set", "2:0=100"});
    set_range(1, 247);
    DuringScan seen;
    bool stopped = false;
    // Once the first sensor is listed the scan is well under way: the window, served from the
    // scan's waits, sees it, tries to take it, and stops the scan.
    qt::Ticker ticker(20, [&] {
        if (stopped || !session().operation.busy() || list()->count() == 0) {
            return;
        }
        stopped = true;
        seen.start_enabled = widget<QPushButton>("start_button")->isEnabled();
        seen.cancel_enabled = widget<QPushButton>("cancel_button")->isEnabled();
        seen.main_find_enabled =
            qt::control(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON).enabled;
        seen.listed = listed();
        double_click(0);
        seen.field_after_take = address_field();
        seen.visible_after_take = window()->isVisible();
        seen.status_after_take = status();
        switch (GetParam()) {
            case StopBy::kEscape:
                press(list(), Qt::Key_Escape);
                break;
            case StopBy::kCancelButton:
                QTest::mouseClick(widget<QPushButton>("cancel_button"), Qt::LeftButton);
                break;
            case StopBy::kCloseBox:
                // Hidden, the scan would hold the port with no one to see it.
                window()->close();
                break;
        }
    });
    SetCtrlValAnsi(session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "9");

    scan();

    ASSERT_TRUE(stopped) << "the window was not served during the scan";
    EXPECT_FALSE(seen.start_enabled);
    EXPECT_TRUE(seen.cancel_enabled);
    EXPECT_FALSE(seen.main_find_enabled);
    EXPECT_EQ(seen.listed, std::vector<std::string>{entry_for(2, 100)});
    EXPECT_EQ(seen.field_after_take, "9");
    EXPECT_TRUE(seen.visible_after_take);
    EXPECT_TRUE(seen.status_after_take.starts_with("Wait until the search has ended"))
        << seen.status_after_take;

    // The sensor at 240 was never reached: the scan ended at the stop, not at its end.
    EXPECT_EQ(listed(), std::vector<std::string>{entry_for(2, 100)});
    EXPECT_LT(widget<QProgressBar>("progress")->value(), 90);
    EXPECT_TRUE(status().starts_with("Cancelled after")) << status();
    EXPECT_NE(message_box().find("Address 2:\n"), std::string::npos) << message_box();
    EXPECT_TRUE(message_box().ends_with(app::kCancelledText)) << message_box();
    EXPECT_TRUE(widget<QPushButton>("start_button")->isEnabled());
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(address_field(), "9");
    if (GetParam() == StopBy::kCloseBox) {
        EXPECT_FALSE(window()->isVisible());
        return;
    }

    // Idle now: Esc closes the window, wherever the focus is in it.
    ASSERT_TRUE(window()->isVisible());
    press(list(), Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(EscapeButtonAndCloseBox, StopScan,
                         ::testing::Values(StopBy::kEscape, StopBy::kCancelButton,
                                           StopBy::kCloseBox));

TEST_F(FindSensorWindowTest, TakingASensorWritesItsAddressIntoTheMainWindowAndCloses) {
    start({"--sensor", "KV42@4", "--sensor", "RB9@7", "--set", "4:0=44", "--set", "7:0=77"});
    enum class Take { kDoubleClick, kEnter, kUseAddress };
    struct Case {
        const char* what;
        Take take;
        int row;
        const char* address;
    };
    for (const Case& c :
         {Case{"double-click", Take::kDoubleClick, 1, "7"}, Case{"Enter", Take::kEnter, 0, "4"},
          Case{"Use address", Take::kUseAddress, 1, "7"}}) {
        SCOPED_TRACE(c.what);
        SetCtrlValAnsi(session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "1");
        if (!window()->isVisible()) {
            open();
        }
        // A fresh opening shows nothing of the search before.
        EXPECT_EQ(list()->count(), 0);
        EXPECT_EQ(status(), "");
        set_range(1, 8);
        scan();
        ASSERT_EQ(listed(), (std::vector<std::string>{entry_for(4, 44), entry_for(7, 77)}));

        switch (c.take) {
            case Take::kDoubleClick:
                double_click(c.row);
                break;
            case Take::kEnter:
                list()->setFocus();
                list()->setCurrentRow(c.row);
                press(list(), Qt::Key_Return);
                break;
            case Take::kUseAddress:
                list()->setCurrentRow(c.row);
                QTest::mouseClick(widget<QPushButton>("use_address_button"), Qt::LeftButton);
                qt::process_events();
                break;
        }

        EXPECT_EQ(address_field(), c.address);
        EXPECT_FALSE(window()->isVisible());
        EXPECT_TRUE(message_box().ends_with(std::string("\nModbus address ") + c.address +
                                            " taken from Find sensor into the address field.\n"))
            << message_box();
        EXPECT_EQ(QApplication::activeWindow(), qt_view().panel_widget(session().panels.main));
    }
}

TEST_F(FindSensorWindowTest, ASensorInRavoModeIsListedAndItsDoubleClickSaysWhatToDo) {
    start({"--sensor", "QD8@5", "--mode", "ravo", "--firmware", "QD8 V2.31 field"});
    set_range(1, 4);
    SetCtrlValAnsi(session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "9");
    scan();
    ASSERT_EQ(listed(), std::vector<std::string>{"Ravo mode: QD8 V2.31 field"});

    double_click(0);

    EXPECT_EQ(address_field(), "9");
    EXPECT_TRUE(window()->isVisible());
    EXPECT_NE(status().find("no Modbus address"), std::string::npos) << status();
    EXPECT_NE(status().find("\"Switch to Modbus\""), std::string::npos) << status();
}

}  // namespace
