// The hidden advanced-settings window: what opens it, the main window's title for each
// position of the parity switch, and the parity that the next exchanges ask of the port.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/narration.h"
#include "app/session.h"
#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "platform/ui/model.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::PtyPair;
using test_support::Script;
using test_support::ScriptedPeer;

constexpr const char* kEvenTitle = "Modbus Testsoftware for VANDREL sensors V1.0.2";
constexpr const char* kNoneTitle =
    "Modbus Testsoftware for VANDREL sensors V1.0.2  *** switched to parity NONE ***";

// The header text of the main window opens the hidden window; its Close button hides it.
constexpr int kOpeningControl = 7;
constexpr int kCloseButton = 7;

class AdvancedSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        serial::clear_open_log();
    }
    void TearDown() override { ui::initialize(nullptr); }

    // The technician flips the switch: the new value, then its commit.
    static void flip_switch(int value) {
        ui::user_set_value(test_support::session().panels.advanced_settings,
                           res::ADVANCED_PARITY_SWITCH, value);
        CallCtrlCallback(test_support::session().panels.advanced_settings,
                         res::ADVANCED_PARITY_SWITCH, EVENT_COMMIT, 0, 0, nullptr);
    }
    static std::string title() {
        return ui::find_panel(test_support::session().panels.main)->title;
    }
    static bool hidden_window_shown() {
        return ui::find_panel(test_support::session().panels.advanced_settings)->visible;
    }
};

TEST_F(AdvancedSettingsTest, OnlyARightDoubleClickOnTheHeaderOpensTheHiddenWindow) {
    for (int event : {EVENT_RIGHT_CLICK, EVENT_LEFT_DOUBLE_CLICK, EVENT_LEFT_CLICK, EVENT_COMMIT}) {
        CallCtrlCallback(test_support::session().panels.main, kOpeningControl, event, 0, 0,
                         nullptr);
        EXPECT_FALSE(hidden_window_shown()) << "event " << event;
    }

    CallCtrlCallback(test_support::session().panels.main, kOpeningControl, EVENT_RIGHT_DOUBLE_CLICK,
                     0, 0, nullptr);
    EXPECT_TRUE(hidden_window_shown());
}

TEST_F(AdvancedSettingsTest, TheTitleFollowsEachApplyOfTheSwitch) {
    struct Case {
        int switch_value;
        int parity_none;
        const char* title;
    };
    const Case cases[] = {{1, 1, kNoneTitle}, {0, 0, kEvenTitle}, {1, 1, kNoneTitle}};
    EXPECT_EQ(title(), kEvenTitle);
    for (const Case& c : cases) {
        flip_switch(c.switch_value);
        EXPECT_EQ(test_support::session().parity_none, c.parity_none)
            << "switch " << c.switch_value;
        EXPECT_EQ(title(), c.title) << "switch " << c.switch_value;
    }
}

TEST_F(AdvancedSettingsTest, OpeningAndClosingLeaveSwitchParityAndTitleAsTheyWere) {
    flip_switch(1);
    CallCtrlCallback(test_support::session().panels.main, kOpeningControl, EVENT_RIGHT_DOUBLE_CLICK,
                     0, 0, nullptr);

    CallCtrlCallback(test_support::session().panels.advanced_settings, kCloseButton, EVENT_COMMIT,
                     0, 0, nullptr);

    EXPECT_FALSE(hidden_window_shown());
    int switch_value = -1;
    GetCtrlValAnsi(test_support::session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                   &switch_value);
    EXPECT_EQ(switch_value, 1);
    EXPECT_EQ(test_support::session().parity_none, 1);
    EXPECT_EQ(title(), kNoneTitle);
}

// One Modbus read of a register against a sensor on a pseudo-terminal.
class ParityOfExchangesTest : public AdvancedSettingsTest {
  protected:
    void SetUp() override {
        AdvancedSettingsTest::SetUp();
        ports_.link(2, pty_.slave_path());
        test_support::session().com_timeout = 0.2;
    }

    int read_one_register() {
        ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply_));
        // The operations' own way to a Modbus line: the switch is read at this request.
        const modbus::Result r = narrate_modbus(
            test_support::session(), 2, [](const modbus::LineSettings& line, modbus::Trace* trace) {
                return modbus::read_register(line, 1, 0, trace);
            });
        peer.wait_done();
        return r.accepted() ? r.values.at(0) : -1;
    }

    test_support::PortFolder ports_;
    PtyPair pty_;
    const uint16_t registers_[1] = {1234};
    const std::vector<uint8_t> reply_ = modbus::build_read_reply(1, registers_);
};

TEST_F(ParityOfExchangesTest, EachModbusRequestAsksForTheParityTheSwitchShowsNow) {
    struct Case {
        int switch_value;
        int parity;
    };
    for (const Case c : {Case{0, kParityEven}, Case{1, kParityNone}, Case{0, kParityEven}}) {
        serial::clear_open_log();
        // Set without an apply: the request reads the switch itself.
        SetCtrlValAnsi(test_support::session().panels.advanced_settings,
                       res::ADVANCED_PARITY_SWITCH, c.switch_value);
        EXPECT_EQ(read_one_register(), 1234);
        ASSERT_EQ(serial::open_log().size(), 1u);
        EXPECT_EQ(serial::open_log()[0].parity, c.parity) << "switch " << c.switch_value;
        EXPECT_EQ(test_support::session().parity_none, c.switch_value);
    }
}

TEST_F(ParityOfExchangesTest, TheKeywordWriteOfTheSwitchToRavoStaysEven) {
    flip_switch(1);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "2");
    const ui::CallbackEntry* to_ravo = ui::callback_registry().find("switch_to_ravo_mode");
    ASSERT_NE(to_ravo, nullptr);
    // A sensor in Modbus mode: deaf to Ravo, and this test does not need its answers.
    ScriptedPeer peer(pty_, Script());

    to_ravo->control(test_support::session().panels.main, 0, EVENT_COMMIT, to_ravo->data, 0, 0);

    peer.stop();
    bool keyword_written = false;
    for (const serial::OpenSettings& s : serial::open_log()) {
        if (s.input_queue_size == 512) {
            keyword_written = true;
            EXPECT_EQ(s.parity, kParityEven);
        }
    }
    EXPECT_TRUE(keyword_written);
    // The function-16 request with "RAVO" in registers 5 and 6 went on the line.
    const uint16_t keyword[] = {0x5241, 0x564F};
    const std::vector<uint8_t> request = modbus::build_write_multiple_request(1, 5, keyword);
    const std::vector<uint8_t> received = peer.received();
    EXPECT_NE(std::search(received.begin(), received.end(), request.begin(), request.end()),
              received.end());
}

}  // namespace
