// The main window in the real Qt window (offscreen) against the simulator: Program address at
// the broadcast address asks first and, confirmed, says what a broadcast can and cannot tell;
// the keyboard focus comes back to the button that started an operation; Quit asks only when
// something would be lost.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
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
using Answer = qt::DialogWatch::Answer;
using test_support::qt_view;

constexpr int kPort = 4;

app::Session& session() {
    return test_support::session();
}

int main_panel() {
    return session().panels.main;
}

std::string message_box() {
    return test_support::message_box_text();
}

class MainWindowQtTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& sim_options) {
        sim_.emplace(sim_options);
        ports_.link(kPort, sim_->device());
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        SetCtrlValAnsi(main_panel(), res::MAIN_COMPORT_FIELD, std::to_string(kPort).c_str());
        session().com_timeout = 0.3;  // the time-out is not what is tested
        DisplayPanel(main_panel());
        qt::process_events();
    }
    void TearDown() override {
        ui::initialize(&qt_view());
        qt::process_events();
    }

    // The addresses of the simulator's sensors, once it has stopped.
    std::vector<int> sensor_addresses() {
        sim_->stop();
        std::vector<int> out;
        for (const sim::Sensor& s : sim_->bus().sensors()) {
            out.push_back(s.address());
        }
        return out;
    }

    test_support::PortFolder ports_;
    std::optional<sim_test::RunningSim> sim_;
};

struct BroadcastCase {
    const char* name;
    Answer answer;
    std::vector<int> addresses_after;
    std::vector<std::string> told;  // in the message box, in this order
};

class BroadcastTest : public MainWindowQtTest,
                      public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(BroadcastTest, AddressZeroAsksFirstAndSaysWhatABroadcastCanTell) {
    start({"--sensor", "KV42@20", "--sensor", "GX4@21"});
    SetCtrlValAnsi(main_panel(), res::MAIN_MODBUS_ADDRESS_FIELD, "0");
    SetCtrlValAnsi(main_panel(), res::MAIN_NEW_ADDRESS_FIELD, 40);
    qt::DialogWatch dialogs(GetParam().answer);

    qt::click(qt_view(), main_panel(), res::MAIN_PROGRAM_ADDRESS_BUTTON);

    ASSERT_EQ(dialogs.texts().size(), 1u);
    EXPECT_EQ(dialogs.texts()[0],
              "Address 0 reaches every sensor on this line: all of them will take address 40. "
              "Continue?");
    std::size_t at = 0;
    for (const std::string& text : GetParam().told) {
        at = message_box().find(text, at);
        EXPECT_NE(at, std::string::npos) << text << "\n--- in ---\n" << message_box();
    }
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(sensor_addresses(), GetParam().addresses_after);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, BroadcastTest,
    ::testing::Values(
        BroadcastCase{"Declined",
                      Answer::kNo,
                      {20, 21},
                      {"Nothing sent: address 0 would have reached every sensor on the line."}},
        // Both sensors took the address; the broadcast and the check at 40 are in the box.
        BroadcastCase{"Confirmed",
                      Answer::kYes,
                      {40, 40},
                      {"PC     --> Sensor: 00 06 00 04 00 28 ",
                       "Sent to every sensor on the line (address 0): each takes address 40. "
                       "Sensors do not answer a broadcast, so it was not checked.",
                       "Asking at address 40:\nPC     --> Sensor: 28 03 00 06 00 01 "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowQtTest, AConfirmedBroadcastToOneSensorSaysWhereItAnswersNow) {
    start({"--sensor", "KV42@20"});
    SetCtrlValAnsi(main_panel(), res::MAIN_MODBUS_ADDRESS_FIELD, "0");
    SetCtrlValAnsi(main_panel(), res::MAIN_NEW_ADDRESS_FIELD, 7);
    qt::DialogWatch yes(Answer::kYes);

    qt::click(qt_view(), main_panel(), res::MAIN_PROGRAM_ADDRESS_BUTTON);

    EXPECT_NE(message_box().find("A sensor answers at address 7 now."), std::string::npos)
        << message_box();
    EXPECT_EQ(session().answers_at, 7);
    EXPECT_EQ(sensor_addresses(), (std::vector<int>{7}));
}

TEST_F(MainWindowQtTest, AProgrammedAddressIsSaidInWords) {
    start({"--sensor", "KV42@1"});
    SetCtrlValAnsi(main_panel(), res::MAIN_MODBUS_ADDRESS_FIELD, "1");
    SetCtrlValAnsi(main_panel(), res::MAIN_NEW_ADDRESS_FIELD, 9);

    qt::click(qt_view(), main_panel(), res::MAIN_PROGRAM_ADDRESS_BUTTON);

    EXPECT_TRUE(
        message_box().ends_with("Successfully programmed new Modbus address!\n\n"
                                "The sensor answers at address 9 from now on.\n\n"))
        << message_box();
}

// Dimmed while the operation ran, the button lost the keyboard to the next control (Quit, for
// the last buttons of the column); it must have it back, or the next Enter quits.
TEST_F(MainWindowQtTest, TheFocusComesBackToTheButtonThatStartedAnOperation) {
    start({"--sensor", "KV42@1"});
    SetCtrlValAnsi(main_panel(), res::MAIN_MODBUS_ADDRESS_FIELD, "1");
    for (const int button : {res::MAIN_SWITCH_TO_RAVO_BUTTON, res::MAIN_SWITCH_TO_MODBUS_BUTTON,
                             res::MAIN_PROGRAM_ADDRESS_BUTTON}) {
        SetCtrlValAnsi(main_panel(), res::MAIN_NEW_ADDRESS_FIELD, 1);
        qt::focus(qt_view(), main_panel(), button);
        qt::press_enter(qt_view(), main_panel(), button);
        qt::process_events();
        EXPECT_EQ(qt::focused_control(qt_view()), std::make_pair(main_panel(), button))
            << "button " << button << "\n"
            << message_box();
    }
}

TEST_F(MainWindowQtTest, QuitWithNothingToLoseAsksNothing) {
    start({"--sensor", "KV42@1"});
    qt::DialogWatch dialogs(Answer::kNo);

    EXPECT_EQ(qt::run_with_click(qt_view(), main_panel(), res::MAIN_QUIT_BUTTON), 0);
    EXPECT_TRUE(dialogs.texts().empty());
}

}  // namespace
