// The find sensor window in the real Qt window (offscreen) against the simulator on a
// pseudo-terminal: a scan lists exactly the sensors of its range, Cancel or Esc mid-scan
// stops it with what was found while the window keeps taking events, and a double-click
// takes an address into the main window.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/find_sensor.h"
#include "app/narration.h"
#include "app/session.h"
#include "app/startup.h"
#include "modbus/frame.h"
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
using test_support::qt_view;

// start() links the simulator's terminal under this number and enters it in the main window's port
// field. The expected "Searching COM7" text is written out by hand, so it has to change together
// with this value.
constexpr int kPort = 7;
// Wide enough for a simulator thread on a loaded machine; the scan's speed is the benchmark's.
constexpr int kWindowMs = 30;

app::Session& session() {
    return test_support::session();
}

// The handle is read from the session at each call, because start_up runs anew for each test and a
// handle kept from an earlier one could be stale.
int find_panel() {
    return session().panels.find_sensor;
}

std::string message_box() {
    return test_support::message_box_text();
}

// The addresses the list holds, by the value of each entry.
std::vector<int> listed_addresses() {
    std::vector<int> out;
    // Reads the list box in the UI model, in list order. What the Qt widget shows is checked apart
    // from this, through qt::control.
    for (const ui::ListItem& item :
         ui::find_panel(find_panel())->find(res::FIND_FOUND_LISTBOX)->items) {
        out.push_back(item.value);
    }
    return out;
}

// Builds the expected list text from a one-register reply through the application's own label
// function. The tests thus check that the right address and value reach the list, while the
// wording of the label is free to change.
std::string entry_for(unsigned address, uint16_t value) {
    const std::vector<uint16_t> registers{value};
    return app::found_sensor_label(
        {address, modbus::build_read_reply(static_cast<uint8_t>(address), registers)});
}

class FindSensorQtTest : public ::testing::Test {
  protected:
    // Brings a test to the point where the find window is open and ready for a range. The
    // simulator has to exist before its device can be linked, and the fields can only be filled
    // once start_up has made the panels.
    void start(const std::vector<std::string>& sim_options) {
        sim_.emplace(sim_options);
        ports_.link(kPort, sim_->device());
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        SetCtrlValAnsi(session().panels.main, res::MAIN_COMPORT_FIELD,
                       std::to_string(kPort).c_str());
        SetCtrlValAnsi(find_panel(), res::FIND_REPLY_WINDOW_MS, kWindowMs);
        session().com_timeout = 0.3;  // the confirmation's time-out is not what is tested
        DisplayPanel(session().panels.main);
        // The find window is opened through its button in the main window, so each test also goes
        // through that path.
        qt::click(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON);
    }
    void set_range(int first, int last) {
        SetCtrlValAnsi(find_panel(), res::FIND_FIRST_ADDRESS, first);
        SetCtrlValAnsi(find_panel(), res::FIND_LAST_ADDRESS, last);
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the UI is initialized again
        // and its pending events are handled while the simulator and the port link still exist.
        ui::initialize(&qt_view());
        qt::process_events();
    }

    test_support::PortFolder ports_;
    // Optional because the options are known only when a test calls start(). Declared after
    // ports_, it is destroyed first, so the simulator goes before the folder with the link to it.
    std::optional<sim_test::RunningSim> sim_;
};

TEST_F(FindSensorQtTest, AScanListsExactlyTheSensorsOfItsRange) {
    // "1:0=12100" puts 12100 in register 0 of the sensor at address 1. That is the register the
    // scan reads, so the value must turn up in the list entry.
    start({"--sensor", "KV42@1", "--sensor", "GX4@12", "--sensor", "LW3@14", "--set", "1:0=12100",
           "--set", "12:0=2345"});
    EXPECT_TRUE(qt::panel(qt_view(), find_panel()).visible);
    set_range(1, 13);  // the sensor at 14 is outside

    qt::click(qt_view(), find_panel(), res::FIND_START_BUTTON);

    // Both ends of the range count: 12 lies inside 1 to 13, while 14 is left out although a sensor
    // would answer there.
    EXPECT_EQ(listed_addresses(), (std::vector<int>{1, 12}));
    EXPECT_EQ(qt::control(qt_view(), find_panel(), res::FIND_FOUND_LISTBOX).items,
              (std::vector<std::string>{entry_for(1, 12100), entry_for(12, 2345)}));
    const qt::Shown bar = qt::control(qt_view(), find_panel(), res::FIND_PROGRESS);
    EXPECT_EQ(bar.value, bar.maximum);
    EXPECT_TRUE(message_box().starts_with("Searching COM7 for sensors at addresses 1 to 13"))
        << message_box();
    // The scan asks each address for one holding register, starting at register 0. The expected
    // bytes come from the same frame builder, so the checksum need not be written out here.
    const std::string request_12 =
        hex_bytes(modbus::build_request(12, modbus::kReadHoldingRegisters, 0, 1));
    EXPECT_NE(message_box().find("Address 12:\nPC     --> Sensor: " + request_12 + "\n"),
              std::string::npos)
        << message_box();
    // 13 is the number of addresses asked, 1 to 13 with both ends, and not the number that
    // answered.
    EXPECT_NE(message_box().find("\n2 sensors found; 13 addresses asked in "), std::string::npos)
        << message_box();
    // After the scan the window must be ready for another one: Start enabled, Cancel dimmed and
    // the port released for other operations.
    EXPECT_TRUE(qt::control(qt_view(), find_panel(), res::FIND_START_BUTTON).enabled);
    EXPECT_FALSE(qt::control(qt_view(), find_panel(), res::FIND_CANCEL_BUTTON).enabled);
    EXPECT_FALSE(serial::is_open(kPort));
}

TEST_F(FindSensorQtTest, AnEmptyRangeAndAnEmptyLineAreToldAndListNothing) {
    // The only sensor is at 30, outside both ranges below, so an entry in the list would be wrong
    // in either case.
    start({"--sensor", "KV42@30"});
    struct Case {
        const char* what;
        int first;
        int last;
        const char* told;
    };
    // Both cases run in one session, one after the other. 9 to 3 is refused as a range, while 3 to
    // 9 is a valid one in which nobody answers; each has its own message.
    for (const Case& c :
         {Case{"first above last", 9, 3, "first address of the range is above"},
          Case{"nobody there", 3, 9, "No sensor answered at addresses 3 to 9.\n"}}) {
        SCOPED_TRACE(c.what);
        set_range(c.first, c.last);
        qt::click(qt_view(), find_panel(), res::FIND_START_BUTTON);
        EXPECT_EQ(listed_addresses(), std::vector<int>{});
        EXPECT_NE(message_box().find(c.told), std::string::npos) << message_box();
    }
}

TEST_F(FindSensorQtTest, ASensorInRavoModeIsListedByItsFirmwareAndHasNoAddressToTake) {
    // The sensor's address 5 is outside the range 1 to 4, yet it must be listed: in this mode it
    // is not found by its Modbus address.
    start({"--sensor", "QD8@5", "--mode", "ravo", "--firmware", "QD8 V2.31 field"});
    set_range(1, 4);
    // 9 is neither in the range nor the sensor's address, so a double-click that wrote anything to
    // the field would show.
    SetCtrlValAnsi(session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "9");
    qt::click(qt_view(), find_panel(), res::FIND_START_BUTTON);
    EXPECT_EQ(qt::control(qt_view(), find_panel(), res::FIND_FOUND_LISTBOX).items,
              std::vector<std::string>{"Ravo mode: QD8 V2.31 field"});
    qt::double_click_row(qt_view(), find_panel(), res::FIND_FOUND_LISTBOX, 0, qt::Button::kLeft);
    EXPECT_EQ(qt::control(qt_view(), session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD).text,
              "9");
}

TEST_F(FindSensorQtTest, ADoubleClickTakesTheAddressIntoTheMainWindow) {
    start({"--sensor", "KV42@4", "--sensor", "RB9@7"});
    set_range(1, 8);
    qt::click(qt_view(), find_panel(), res::FIND_START_BUTTON);
    // An ASSERT, because the row numbers below depend on this order: row 0 is address 4 and row 1
    // is address 7.
    ASSERT_EQ(listed_addresses(), (std::vector<int>{4, 7}));

    qt::double_click_row(qt_view(), find_panel(), res::FIND_FOUND_LISTBOX, 1, qt::Button::kLeft);
    EXPECT_EQ(qt::control(qt_view(), session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD).text,
              "7");
    // The second double-click must replace the 7 already in the field, which shows that the
    // clicked row decides the address.
    qt::double_click_row(qt_view(), find_panel(), res::FIND_FOUND_LISTBOX, 0, qt::Button::kLeft);
    EXPECT_EQ(qt::control(qt_view(), session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD).text,
              "4");
}

// What the window showed while the scan ran.
struct DuringScan {
    // Each default is the opposite of what the test expects during a scan, so a field that was
    // never sampled fails its check.
    bool start_enabled = true;
    bool cancel_enabled = false;
    bool find_button_enabled = true;
    bool read_button_enabled = true;
    int progress = -1;
    std::vector<int> listed;
};

enum class CancelBy { kButton, kEscape };

class CancelScan : public FindSensorQtTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(CancelScan, StopsAtOnceAndKeepsWhatWasFound) {
    start({"--sensor", "KV42@2", "--sensor", "GX4@240"});
    // 1 to 247 is the whole range of single Modbus addresses. With sensors at 2 and 240, the first
    // is found early and the second only by a scan that is not stopped.
    set_range(1, 247);
    DuringScan seen;
    bool cancelled = false;
    // Once the first sensor is listed the scan is well under way: the window, served from the
    // scan's waits, sees it and cancels.
    qt::Ticker ticker(20, [&] {
        // Ticks do nothing until the scan has listed a sensor, and nothing again after the one
        // cancel.
        if (cancelled || !session().operation.busy() || listed_addresses().empty()) {
            return;
        }
        // The state is sampled before the cancel, since cancelling changes the very buttons and
        // progress that are looked at.
        const app::Panels& p = session().panels;
        seen.start_enabled = qt::control(qt_view(), find_panel(), res::FIND_START_BUTTON).enabled;
        seen.cancel_enabled = qt::control(qt_view(), find_panel(), res::FIND_CANCEL_BUTTON).enabled;
        seen.find_button_enabled =
            qt::control(qt_view(), p.main, res::MAIN_FIND_SENSOR_BUTTON).enabled;
        seen.read_button_enabled =
            qt::control(qt_view(), p.KV42, res::SENSOR_READ_ALL_BUTTON).enabled;
        seen.progress = qt::control(qt_view(), find_panel(), res::FIND_PROGRESS).value;
        seen.listed = listed_addresses();
        // Set before the click or key press, so that a tick served while that input is handled
        // does not cancel a second time.
        cancelled = true;
        if (GetParam() == CancelBy::kButton) {
            qt::click(qt_view(), find_panel(), res::FIND_CANCEL_BUTTON);
        } else {
            qt::press_escape(qt_view(), find_panel());
        }
    });

    // The click returns only when the scan has ended; the ticker fires inside it. The checks below
    // therefore see the final state.
    qt::click(qt_view(), find_panel(), res::FIND_START_BUTTON);

    // Without a cancel the fields of seen hold only their defaults, so the checks after this would
    // mean nothing.
    ASSERT_TRUE(cancelled) << "the window was not served during the scan";
    EXPECT_FALSE(seen.start_enabled);
    EXPECT_TRUE(seen.cancel_enabled);
    EXPECT_FALSE(seen.find_button_enabled);
    EXPECT_FALSE(seen.read_button_enabled);
    EXPECT_GT(seen.progress, 0);
    EXPECT_EQ(seen.listed, std::vector<int>{2});

    // The sensor at 240 was never reached: the scan ended at the cancel, not at its end.
    EXPECT_EQ(listed_addresses(), std::vector<int>{2});
    EXPECT_LT(qt::control(qt_view(), find_panel(), res::FIND_PROGRESS).value, 90);
    EXPECT_TRUE(qt::control(qt_view(), find_panel(), res::FIND_STATUS_TEXT)
                    .text.starts_with("Cancelled after"));
    EXPECT_NE(message_box().find("Address 2:\n"), std::string::npos) << message_box();
    // The cancel line must be the last text in the box: no summary or further request may follow
    // it.
    EXPECT_TRUE(message_box().ends_with("\nCancelled by the user.\n")) << message_box();
    EXPECT_TRUE(qt::control(qt_view(), find_panel(), res::FIND_START_BUTTON).enabled);
    EXPECT_TRUE(
        qt::control(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON).enabled);
    // A cancelled scan must release the port just as a completed one does.
    EXPECT_FALSE(serial::is_open(kPort));
}

INSTANTIATE_TEST_SUITE_P(ButtonAndEscape, CancelScan,
                         ::testing::Values(CancelBy::kButton, CancelBy::kEscape));

}  // namespace
